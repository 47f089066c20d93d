// GET /notifications, GET /notifications/unread, POST /notifications/{id}/read,
// POST /notifications/read-all: the caller's own inbox only.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::notifications {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::notifications
