/*
 * Runs device storage inside database calls. Listing uses a plain session. Removal runs in one
 * transaction that checks ownership, revokes the device's sessions and deletes its row, so a
 * failure in any of these leaves none applied.
 */
#include "devices/devices.hpp"

#include "sessions/session_store.hpp"

namespace tarnoveli::server::devices {

Result<std::vector<Device>> list_devices(store::Database& db, const std::string& account_id,
                                         std::int64_t now_ms) {
  return db.with_session([&](soci::session& sql) -> Result<std::vector<Device>> {
    return select_devices(sql, account_id, now_ms);
  });
}

Status remove_device(store::Database& db, const std::string& account_id,
                     const std::string& device_row_id) {
  return db.transaction([&](soci::session& sql) -> Status {
    if (!device_owned(sql, account_id, device_row_id))
      return Failure{FailureKind::not_found, "设备不存在"};
    sessions::revoke_device_sessions(sql, device_row_id);
    delete_device(sql, device_row_id);
    return done();
  });
}

}  // namespace tarnoveli::server::devices
