/*
 * Registers the signed-in device routes. GET /me/devices returns the account's devices as a JSON
 * array, and DELETE /me/devices/{id} removes one. Both take the account from the caller's
 * principal, so no request can reach another account's devices.
 */
#include "devices/routes.hpp"

#include "core/clock.hpp"
#include "devices/devices.hpp"

namespace tarnoveli::server::devices {

namespace {

Json device_json(const Device& device, const Principal& who) {
  Json item = Json::object();
  item["id"] = device.id;
  item["device_name"] = device.device_name;
  item["device_id"] = device.device_id;
  item["platform"] = device.platform;
  // Stored millisecond times are shown in the process's local zone with their offset.
  item["last_seen_at"] = iso_local(device.last_seen_at);
  item["created_at"] = iso_local(device.created_at);
  // This is true only for the device row of the session making the request.
  item["current"] = device.id == who.device_row_id;
  return item;
}

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  store::Database& db = context.db;
  const Clock& clock = context.clock;
  // The handlers capture the database and clock by reference, so the context must outlive the
  // router.
  router.add_signed_in(http::Method::get, "/me/devices",
                       [&db, &clock](const http::Request&, const Principal& who) {
                         return http::reply(list_devices(db, who.account_id, clock.now_ms()),
                                            [&](const std::vector<Device>& list) {
                                              Json items = Json::array();
                                              for (const Device& device : list)
                                                items.push_back(device_json(device, who));
                                              return items;
                                            });
                       });
  router.add_signed_in(http::Method::del, "/me/devices/{id}",
                       [&db](const http::Request& request, const Principal& who) {
                         // The path id is a device row id, the `id` of the list, not the web UI's
                         // device_id.
                         return http::reply(remove_device(db, who.account_id, request.param("id")));
                       });
}

}  // namespace tarnoveli::server::devices
