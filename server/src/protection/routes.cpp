/*
 * Registers the protection routes that read and change a device's protection flag for the
 * signed-in account. Both routes reply with the same {"enabled": bool} shape through enabled_json.
 * The write route checks the request body's types and builds a SettingChange, leaving the rest of
 * the validation to ProtectionService.
 */
#include "protection/routes.hpp"

#include <memory>

#include "core/error_codes.hpp"
#include "protection/protection_service.hpp"

namespace tarnoveli::server::protection {

namespace {

Json enabled_json(const bool& enabled) { return Json{{"enabled", enabled}}; }

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  auto service = std::make_shared<ProtectionService>(context.db, context.clock);

  router.add_signed_in(http::Method::get, "/protection/config",
                       [service](const http::Request& request, const Principal& who) {
                         // A missing device_id query turns into an empty id, which check_device_id
                         // rejects.
                         return http::reply(
                             service->enabled(who, request.query("device_id").value_or("")),
                             enabled_json);
                       });

  router.add_signed_in(
      http::Method::put, "/protection/config",
      [service](const http::Request& request, const Principal& who) {
        http::Body body = request.body();
        const Json& fields = body.json();
        // "enabled" must be a real JSON boolean, so 1 or "true" is refused.
        if (!fields.contains("enabled") || !fields["enabled"].is_boolean())
          return http::fail(Failure::of(codes::protection_enabled_invalid));
        // An absent "settings" becomes an empty object; a present value of the wrong type is left
        // for the service to reject.
        SettingChange change{body.text("device_id"), fields["enabled"].get<bool>(),
                             fields.value("settings", Json::object()), body.text("parent_pin")};
        return http::reply(service->change(who, change, request.client_address()), enabled_json);
      });
}

}  // namespace tarnoveli::server::protection
