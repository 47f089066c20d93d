/*
 * Keeps the devices table for accounts. record_device inserts a device at sign-in or updates the
 * existing one, found by the web UI's device id. touch_device bumps last_seen_at, and
 * select_devices lists devices that still hold an unexpired refresh token. device_owned and
 * delete_device support removal, and platform_of names a platform from a user agent. Every
 * function runs on the caller's session, so grouping them into one transaction is the caller's
 * choice.
 */
#include "devices/device_store.hpp"

#include "security/crypto.hpp"

namespace tarnoveli::server::devices {

std::string record_device(soci::session& sql, const std::string& account_id,
                          const DeviceInfo& device, std::int64_t now_ms) {
  long long now = now_ms;
  std::string device_row_id;
  // found starts null, so either no row or a null id falls through to an insert.
  soci::indicator found = soci::i_null;
  sql << "SELECT id FROM devices WHERE account_id = :a AND device_id = :d", soci::use(account_id),
      soci::use(device.device_id), soci::into(device_row_id, found);
  if (sql.got_data() && found == soci::i_ok) {
    // An existing device keeps its row id and created_at; its name, platform and last-seen time
    // are overwritten.
    sql << "UPDATE devices SET device_name = :n, platform = :p, last_seen_at = :t WHERE id = :id",
        soci::use(device.device_name), soci::use(device.platform), soci::use(now),
        soci::use(device_row_id);
    return device_row_id;
  }
  // A first sign-in from this device id gets a fresh row id, with created_at and last_seen_at both
  // set to now.
  device_row_id = security::new_id();
  sql << "INSERT INTO devices (id, account_id, device_id, device_name, platform, created_at, "
         "last_seen_at) "
         "VALUES (:id, :a, :d, :n, :p, :c, :t)",
      soci::use(device_row_id), soci::use(account_id), soci::use(device.device_id),
      soci::use(device.device_name), soci::use(device.platform), soci::use(now), soci::use(now);
  return device_row_id;
}

void touch_device(soci::session& sql, const std::string& device_row_id, std::int64_t now_ms) {
  long long now = now_ms;
  sql << "UPDATE devices SET last_seen_at = :t WHERE id = :id", soci::use(now),
      soci::use(device_row_id);
}

std::vector<Device> select_devices(soci::session& sql, const std::string& account_id,
                                   std::int64_t now_ms) {
  long long now = now_ms;
  // EXISTS keeps only devices with at least one session whose refresh token expires after now. The
  // id ordering breaks ties in last_seen_at so the list order is stable.
  soci::rowset<soci::row> rows =
      (sql.prepare
           << "SELECT d.id, d.device_name, d.device_id, d.platform, d.last_seen_at, d.created_at "
              "FROM devices d WHERE d.account_id = :a AND EXISTS "
              "(SELECT 1 FROM sessions s JOIN tokens t ON t.session_id = s.id "
              "WHERE s.device_row_id = d.id AND t.kind = 'refresh' AND t.expires_at > :now) "
              "ORDER BY d.last_seen_at DESC, d.id",
       soci::use(account_id, "a"), soci::use(now, "now"));
  std::vector<Device> list;
  for (const soci::row& row : rows) {
    // Columns are read by position, in the order of Device's fields.
    list.push_back({row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2),
                    row.get<std::string>(3), row.get<long long>(4), row.get<long long>(5)});
  }
  return list;
}

bool device_owned(soci::session& sql, const std::string& account_id,
                  const std::string& device_row_id) {
  // Scoping by account makes another account's device count as 0, so it reads as not owned.
  int owned = 0;
  sql << "SELECT COUNT(*) FROM devices WHERE id = :id AND account_id = :a",
      soci::use(device_row_id), soci::use(account_id), soci::into(owned);
  return owned != 0;
}

// This deletes by id alone; the caller checks ownership first.
void delete_device(soci::session& sql, const std::string& device_row_id) {
  sql << "DELETE FROM devices WHERE id = :id", soci::use(device_row_id);
}

std::string platform_of(const std::string& user_agent) {
  auto has = [&](const char* word) { return user_agent.find(word) != std::string::npos; };
  // The order matters: Android user agents also name Linux, and iPhone ones name Mac OS X, so the
  // more specific platforms are checked first.
  if (has("Android")) return "Android";
  if (has("iPhone") || has("iPad") || has("iPod")) return "iOS";
  if (has("Windows")) return "Windows";
  if (has("Macintosh") || has("Mac OS X")) return "macOS";
  if (has("Linux") || has("X11")) return "Linux";
  return "";
}

}  // namespace tarnoveli::server::devices
