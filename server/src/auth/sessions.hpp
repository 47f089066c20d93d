// Sign-in sessions: one per device sign-in, each with rotating refresh tokens and short-lived
// access tokens. Only SHA-256 hashes of tokens are stored.
#pragma once

#include <string>

#include "accounts/accounts.hpp"
#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/failure.hpp"
#include "core/principal.hpp"
#include "devices/device_store.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::auth {

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

struct SignedIn {
  TokenPair tokens;
  accounts::Account account;
};

class Sessions {
 public:
  Sessions(store::Database& db, const Config& config, const Clock& clock)
      : db_(db), config_(config), clock_(clock) {}

  // Inside the caller's transaction: records the device (or refreshes it) and starts a session on
  // it.
  TokenPair start(soci::session& sql, const std::string& account_id,
                  const devices::DeviceInfo& device) const;

  // Rotates a refresh token. A token already used still works for the grace period and answers the
  // same pair again, so concurrent refreshes all succeed; after that, or once expired or revoked,
  // it answers `unauthenticated`.
  Result<SignedIn> refresh(const std::string& refresh_token) const;

  // The caller of an access token, or `unauthenticated` / `disabled`.
  Result<Principal> authenticate(const std::string& access_token) const;

  Failure disabled_failure() const;

 private:
  TokenPair issue(soci::session& sql, const std::string& session_id) const;

  store::Database& db_;
  const Config& config_;
  const Clock& clock_;
};

// Ends sessions and deletes their tokens, inside the caller's transaction.
void revoke_account_sessions(soci::session& sql, const std::string& account_id);
void revoke_device_sessions(soci::session& sql, const std::string& device_row_id);

}  // namespace tarnoveli::server::auth
