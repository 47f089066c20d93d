/*
 * Reads and writes one protection_settings row per account and device through SOCI. The read turns
 * a missing row or a NULL column into "off". The write is a single upsert keyed on the account and
 * device pair.
 */
#include "protection/protection_store.hpp"

namespace tarnoveli::server::protection {

bool read_enabled(soci::session& sql, const std::string& account_id, const std::string& device_id) {
  int enabled = 0;
  soci::indicator found = soci::i_null;
  sql << "SELECT enabled FROM protection_settings WHERE account_id = :a AND device_id = :d",
      soci::use(account_id), soci::use(device_id), soci::into(enabled, found);
  // got_data is false when no row matched, and the indicator catches a stored NULL; both mean off,
  // as does 0.
  return sql.got_data() && found == soci::i_ok && enabled != 0;
}

void write_setting(soci::session& sql, const std::string& account_id, const std::string& device_id,
                   bool enabled, const std::string& settings_json, std::int64_t now_ms) {
  // The bool becomes 1 or 0 and the time becomes long long, giving plain integer types to bind to
  // the query.
  int flag = enabled ? 1 : 0;
  long long now = now_ms;
  // The ON CONFLICT target needs a unique constraint on (account_id, device_id); a repeated write
  // replaces enabled, settings and updated_at.
  sql << "INSERT INTO protection_settings (account_id, device_id, enabled, settings, updated_at) "
         "VALUES (:a, :d, :e, :s, :t) "
         "ON CONFLICT (account_id, device_id) DO UPDATE SET enabled = excluded.enabled, "
         "settings = excluded.settings, updated_at = excluded.updated_at",
      soci::use(account_id, "a"), soci::use(device_id, "d"), soci::use(flag, "e"),
      soci::use(settings_json, "s"), soci::use(now, "t");
}

}  // namespace tarnoveli::server::protection
