// Sign-in sessions: one per device sign-in, each with rotating refresh tokens and short-lived
// access tokens. Only SHA-256 hashes of tokens are stored.
#pragma once

#include <optional>
#include <string>

#include "accounts/accounts.hpp"
#include "auth/auth_store.hpp"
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

  // Whether the refresh token is a live one of the account's (superseded ones included, within
  // their lifetime): the mark of a device the account signed in on before.
  bool holds_refresh_token(const std::string& account_id, const std::string& refresh_token) const;

  // The caller of an access token, or `unauthenticated` / `disabled`.
  Result<Principal> authenticate(const std::string& access_token) const;
  // The same answer as authenticate's where it can be had without writing, while the device's
  // activity time is fresh; with the account's last change seq read in the same statement. Without
  // `wait`, only from a pooled connection free at once. std::nullopt otherwise, and authenticate
  // answers.
  std::optional<Result<AtOnceCaller>> authenticate_at_once(const std::string& access_token,
                                                           bool wait) const;

  Failure disabled_failure() const;

 private:
  // Reads the account's disabled flag and keeps its row locked until the transaction ends, so that
  // an UPDATE of the flag either comes first and is read here, or waits and then reaches the new
  // tokens through its trigger. Taken before any token row is touched, in the order that UPDATE
  // takes them.
  bool hold_account(soci::session& sql, const std::string& account_id) const;
  // A new access and refresh token of the session; `seen_at` is when its device's last_seen_at was
  // last written.
  // The token's row while it has not expired, without writing anything.
  Result<AccessTokenRow> live_access_token(soci::session& sql, const std::string& hash,
                                           long long now) const;
  TokenPair issue(soci::session& sql, const SessionFacts& session, bool disabled,
                  long long seen_at) const;

  store::Database& db_;
  const Config& config_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::auth
