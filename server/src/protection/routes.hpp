// The protection area's routes under /api/v1.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::protection {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::protection
