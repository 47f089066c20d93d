#include "devices/devices.hpp"

#include "auth/sessions.hpp"

namespace tarnoveli::server::devices {

Result<std::vector<Device>> list_devices(store::Database& db, const std::string& account_id,
                                         std::int64_t now_ms) {
  long long now = now_ms;
  return db.with_session([&](soci::session& sql) -> Result<std::vector<Device>> {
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
      list.push_back({row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2),
                      row.get<std::string>(3), row.get<long long>(4), row.get<long long>(5)});
    }
    return list;
  });
}

Status remove_device(store::Database& db, const std::string& account_id,
                     const std::string& device_row_id) {
  return db.transaction([&](soci::session& sql) -> Status {
    int owned = 0;
    sql << "SELECT COUNT(*) FROM devices WHERE id = :id AND account_id = :a",
        soci::use(device_row_id), soci::use(account_id), soci::into(owned);
    if (owned == 0) return Failure{FailureKind::not_found, "设备不存在"};
    auth::revoke_device_sessions(sql, device_row_id);
    sql << "DELETE FROM devices WHERE id = :id", soci::use(device_row_id);
    return done();
  });
}

}  // namespace tarnoveli::server::devices
