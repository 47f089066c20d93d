// The sync endpoints: /sync/status, /sync/changes, /sync/push, /sync/bootstrap and
// /users/me/cloud-master.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::sync {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::sync
