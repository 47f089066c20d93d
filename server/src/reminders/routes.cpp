/*
 * Registers GET /reminders for signed-in callers; one service, shared through the captured
 * pointer, answers every request for the caller's own account, and its result is sent unchanged.
 */
#include "reminders/routes.hpp"

#include <memory>

#include "reminders/reminders_service.hpp"

namespace tarnoveli::server::reminders {

void register_routes(http::Router& router, AppContext& context) {
  auto service = std::make_shared<RemindersService>(context.db, context.clock);
  router.add_signed_in(
      http::Method::get, "/reminders", [service](const http::Request&, const Principal& who) {
        return http::reply(service->list(who.account_id), [](const Json& data) { return data; });
      });
}

}  // namespace tarnoveli::server::reminders
