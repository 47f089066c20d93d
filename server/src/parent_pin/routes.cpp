/*
 * Registers the routes for the account's own record and its parent PIN. A single ParentPin, built
 * over the app's database and clock, is shared by the three handlers. Each one acts only for the
 * signed-in caller and passes the client address so that PIN and password tries are limited per
 * address too.
 */
#include "parent_pin/routes.hpp"

#include <memory>

#include "core/clock.hpp"
#include "parent_pin/parent_pin.hpp"

namespace tarnoveli::server::parent_pin {

void register_routes(http::Router& router, AppContext& context) {
  auto pin = std::make_shared<ParentPin>(context.db, context.clock);

  router.add_signed_in(http::Method::get, "/users/me",
                       [pin](const http::Request&, const Principal& who) {
                         // The account is shown through accounts::user_json, with only a boolean
                         // saying whether a PIN is set added to it.
                         return http::reply(pin->me(who), [](const accounts::Account& account) {
                           Json me = accounts::user_json(account);
                           me["parent_pin_set"] = account.pin_hash.has_value();
                           return me;
                         });
                       });

  router.add_signed_in(http::Method::post, "/users/me/parent-pin/verify",
                       [pin](const http::Request& request, const Principal& who) {
                         http::Body body = request.body();
                         Status verified =
                             pin->verify(who, body.text("pin"), request.client_address());
                         if (!verified.ok()) return http::fail(verified.failure());
                         return http::ok(Json{{"verified", true}});
                       });

  router.add_signed_in(http::Method::put, "/users/me/parent-pin",
                       [pin](const http::Request& request, const Principal& who) {
                         http::Body body = request.body();
                         // The password is optional; ParentPin decides whether it is required,
                         // which it is only when a PIN already exists.
                         Status changed =
                             pin->set(who, body.text("pin"), body.optional_text("password"),
                                      request.client_address());
                         if (!changed.ok()) return http::fail(changed.failure());
                         // The reply confirms only that a PIN is now set; the PIN itself is never
                         // echoed.
                         return http::ok(Json{{"parent_pin_set", true}});
                       });
}

}  // namespace tarnoveli::server::parent_pin
