// Ending sign-in sessions: what sign-in (auth/) and the devices area both do, kept below both so
// neither needs the other. Functions take a session so that callers choose the transaction.
#pragma once

#include <soci/soci.h>

#include <string>

namespace tarnoveli::server::sessions {

// Ends sessions and deletes their tokens, inside the caller's transaction.
void revoke_account_sessions(soci::session& sql, const std::string& account_id);
void revoke_device_sessions(soci::session& sql, const std::string& device_row_id);

}  // namespace tarnoveli::server::sessions
