// The AI scheduling endpoints: /ai/schedule-jobs, /ai/schedule-jobs/{id}, .../apply, /ai/quota.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::ai {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::ai
