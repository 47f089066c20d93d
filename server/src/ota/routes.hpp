// The update area's routes under /api/v1: the manifest (plain JSON, no envelope, no token) and the
// packages it names.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::ota {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::ota
