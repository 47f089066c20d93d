// Storage of sign-in: sessions, their tokens (by SHA-256 hash only) and the e-mailed codes.
// Functions take a session so that callers choose the transaction; what to write is decided in
// sessions.cpp and codes.cpp.
#pragma once

#include <soci/soci.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/principal.hpp"
#include "store/kept_query.hpp"

namespace tarnoveli::server::auth {

// The queries this store keeps prepared on each PostgreSQL connection.
std::vector<store::KeptQuery> kept_queries();

// What every token of a session carries.
struct SessionFacts {
  std::string session_id, account_id, device_row_id, device_id;
};

// The account's disabled flag. On PostgreSQL the row stays share-locked until the transaction ends.
bool hold_account_row(soci::session& sql, bool postgres, const std::string& account_id);

struct TokenRow {
  std::string kind;  // "access" or "refresh"
  std::string hash;
  long long expires_at = 0;
};
void insert_token(soci::session& sql, const TokenRow& token, const SessionFacts& session,
                  bool disabled, long long seen_at);

// Deletes the account's expired tokens and the sessions left without any.
void forget_dead_sessions(soci::session& sql, const std::string& account_id, long long now);
void insert_session(soci::session& sql, const SessionFacts& session, long long created_at);

struct RefreshTokenRow {
  SessionFacts session;
  long long expires_at = 0;
  std::optional<long long> superseded_at;
};
std::optional<RefreshTokenRow> find_refresh_token(soci::session& sql, const std::string& hash);
// The owner and expiry of a refresh token.
std::optional<std::pair<std::string, long long>> refresh_token_owner(soci::session& sql,
                                                                     const std::string& hash);
// Marks a refresh token superseded; false when it already was.
bool claim_refresh_token(soci::session& sql, const std::string& hash, long long now);
// The sealed pair a claimed token's first refresh got; nullopt when none is stored.
std::optional<std::string> sealed_successor(soci::session& sql, const std::string& hash);
void store_successor(soci::session& sql, const std::string& hash, const std::string& sealed);
// Deletes the session's expired tokens and its refresh tokens superseded before `cutoff`.
void forget_used_tokens(soci::session& sql, const std::string& session_id, long long now,
                        long long cutoff);

struct AccessTokenRow {
  Principal who;
  long long seen_at = 0;
  bool disabled = false;
  long long expires_at = 0;
};
std::optional<AccessTokenRow> find_access_token(soci::session& sql, bool postgres,
                                                const std::string& hash);
// The same row with its account's last change seq, in one statement.
std::optional<std::pair<AccessTokenRow, long long>> find_access_token_with_head(
    soci::session& sql, bool postgres, const std::string& hash);
void touch_token(soci::session& sql, const std::string& hash, long long now);

struct CodeRow {
  std::string id, purpose, target, hash;
  std::string asked_from;  // the client address that asked for it
  long long expires_at = 0, created_at = 0;
};
// Stores a new code; earlier unused codes of the same purpose and target asked from the same
// address are marked used, and codes long expired are deleted.
void insert_code(soci::session& sql, const CodeRow& code);
struct CodeTry {
  std::string purpose, target, from;  // `from`: the client address of the try
  int most = 0, most_foreign = 0;
  long long now = 0;
};
// Counts a try against the newest live code of the purpose and target asked from the try's
// address, else the newest live one, in one statement, while it has tries left (`most_foreign` of
// them from other addresses); its id and hash, or nullopt.
std::optional<std::pair<std::string, std::string>> count_code_try(soci::session& sql,
                                                                  const CodeTry& attempt);
// False when another request used the code first.
bool mark_code_used(soci::session& sql, const std::string& id);

}  // namespace tarnoveli::server::auth
