// Sign-in sessions: one per device sign-in, each with rotating refresh tokens and short-lived
// access tokens. Only SHA-256 hashes of tokens are stored.
#pragma once

#include <string>

#include "auth/accounts.hpp"
#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/failure.hpp"
#include "core/principal.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::auth {

struct DeviceInfo {
  std::string device_id;  // the web UI's id; a fresh one when the request had none
  std::string device_name;
  std::string platform;
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

struct SignedIn {
  TokenPair tokens;
  Account account;
};

class Sessions {
 public:
  Sessions(store::Database& db, const Config& config, const Clock& clock)
      : db_(db), config_(config), clock_(clock) {}

  // Inside the caller's transaction: records the device (or refreshes it) and starts a session on
  // it.
  TokenPair start(soci::session& sql, const std::string& account_id,
                  const DeviceInfo& device) const;

  // Rotates a refresh token. A token already used still works for the grace period, so concurrent
  // refreshes all succeed; after that, or once expired or revoked, it answers `unauthenticated`.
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

// The platform named by a user-agent text ("Windows", "Android", "iOS", "macOS", "Linux" or "").
std::string platform_of(const std::string& user_agent);

}  // namespace tarnoveli::server::auth
