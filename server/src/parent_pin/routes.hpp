// The parent PIN's and the account's own view's routes under /api/v1.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::parent_pin {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::parent_pin
