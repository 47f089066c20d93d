// GET /reminders: the caller's reminders from today to 14 days ahead.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::reminders {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::reminders
