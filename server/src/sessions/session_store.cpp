/*
 * Deletes all token and session rows of one account, or of one device row, with each pair of
 * deletes inside the caller's transaction and tokens first.
 */
#include "sessions/session_store.hpp"

namespace tarnoveli::server::sessions {

void revoke_account_sessions(soci::session& sql, const std::string& account_id) {
  sql << "DELETE FROM tokens WHERE account_id = :a", soci::use(account_id);
  sql << "DELETE FROM sessions WHERE account_id = :a", soci::use(account_id);
}

void revoke_device_sessions(soci::session& sql, const std::string& device_row_id) {
  sql << "DELETE FROM tokens WHERE device_row_id = :d", soci::use(device_row_id);
  sql << "DELETE FROM sessions WHERE device_row_id = :d", soci::use(device_row_id);
}

}  // namespace tarnoveli::server::sessions
