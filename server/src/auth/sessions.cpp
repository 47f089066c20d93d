/*
 * Issues, rotates and checks the tokens of signed-in devices. Tokens are random strings given to
 * the client once; only their SHA-256 hex is stored, so each entry point rejects empty or
 * over-long tokens and then looks up the hash. start opens a session inside the caller's
 * transaction, refresh rotates a refresh token into a new pair, and authenticate and
 * authenticate_at_once map an access token to its caller. The paths that make tokens lock the
 * account row first, so a concurrent change of the disabled flag reaches the new rows.
 */
#include "auth/sessions.hpp"

#include "core/error_codes.hpp"
#include "security/crypto.hpp"

namespace tarnoveli::server::auth {

namespace {

constexpr std::size_t longest_token = 256;  // anything longer is not one of ours
// Limits writes: a device's activity time is rewritten only once it is at least a minute old, not
// on every request.
constexpr long long last_seen_step_ms =
    60 * 1000;  // how stale last_seen_at may get before it is written

Failure expired() { return Failure::of(codes::session_expired); }

}  // namespace

// Carries the configured contact address in the failure's data, so the client can show whom to
// ask.
Failure Sessions::disabled_failure() const {
  Failure failure = Failure::of(codes::account_disabled);
  failure.data = Json::object();
  failure.data["contact_email"] = config_.contact_email;
  return failure;
}

bool Sessions::hold_account(soci::session& sql, const std::string& account_id) const {
  return hold_account_row(sql, db_.is_postgres(), account_id);
}

TokenPair Sessions::issue(soci::session& sql, const SessionFacts& session, bool disabled,
                          long long seen_at) const {
  TokenPair pair{security::random_token(), security::random_token()};
  long long now = clock_.now_ms();
  // Both rows carry the account's disabled flag and the seen time. The TTLs are configured in
  // seconds and stored in ms; for example, 900 s gives an expiry of now plus 900000.
  for (const TokenRow& token : {TokenRow{"access", security::sha256_hex(pair.access_token),
                                         now + config_.access_token_ttl_s * 1000},
                                TokenRow{"refresh", security::sha256_hex(pair.refresh_token),
                                         now + config_.refresh_token_ttl_s * 1000}})
    insert_token(sql, token, session, disabled, seen_at);
  return pair;
}

TokenPair Sessions::start(soci::session& sql, const std::string& account_id,
                          const devices::DeviceInfo& device) const {
  long long now = clock_.now_ms();
  // The account is locked first, as hold_account requires, before any device, session or token row
  // is written.
  bool disabled = hold_account(sql, account_id);
  std::string device_row_id = devices::record_device(sql, account_id, device, now);
  // Sessions whose every token has expired can never be used again: forget them at the next
  // sign-in.
  forget_dead_sessions(sql, account_id, now);
  SessionFacts session{security::new_id(), account_id, device_row_id, device.device_id};
  insert_session(sql, session, now);
  return issue(sql, session, disabled, now);  // record_device has just written last_seen_at
}

bool Sessions::holds_refresh_token(const std::string& account_id,
                                   const std::string& refresh_token) const {
  // Any lookup failure or mismatch is simply false, so the caller falls back to the stricter
  // limits.
  if (refresh_token.empty() || refresh_token.size() > longest_token) return false;
  const std::string hash = security::sha256_hex(refresh_token);
  auto held = db_.with_session([&](soci::session& sql) -> Result<bool> {
    auto owner = refresh_token_owner(sql, hash);
    // Only expiry is checked, so a superseded token still counts while it lives.
    return owner && owner->first == account_id && owner->second > clock_.now_ms();
  });
  return held.ok() && held.value();
}

Result<SignedIn> Sessions::refresh(const std::string& refresh_token) const {
  if (refresh_token.empty() || refresh_token.size() > longest_token) return expired();
  std::string hash = security::sha256_hex(refresh_token);
  return db_.transaction([&](soci::session& sql) -> Result<SignedIn> {
    long long now = clock_.now_ms();
    std::optional<RefreshTokenRow> token = find_refresh_token(sql, hash);
    if (!token || token->expires_at <= now) return expired();
    long long grace_ms = config_.refresh_token_grace_s * 1000;
    // Example: with a 30 s grace, a token superseded at t is answered at t+20 s from its sealed
    // successor, and at t+31 s it is refused.
    if (token->superseded_at && now - *token->superseded_at > grace_ms) return expired();
    const SessionFacts& session = token->session;

    // The return value is not needed here: the account row read next carries the flag. The call is
    // for the lock, taken before the token is claimed.
    hold_account(sql, session.account_id);
    std::optional<accounts::Account> account = accounts::find_account(sql, session.account_id);
    if (!account) return expired();
    if (account->disabled) return disabled_failure();

    // The first refresh claims the token; a later one within the grace (also one that waited on
    // the claim) answers the pair the first one got, so a used token never mints more.
    if (!claim_refresh_token(sql, hash, now)) {
      std::optional<std::string> successor = sealed_successor(sql, hash);
      if (!successor) return expired();
      // The pair was sealed under the old refresh token itself, so only a holder of that token can
      // open it. A pair that will not open, or has no space, is treated as expired.
      auto pair = security::open_sealed(*successor, refresh_token);
      std::size_t space = pair ? pair->find(' ') : std::string::npos;
      if (space == std::string::npos) return expired();
      return SignedIn{{pair->substr(0, space), pair->substr(space + 1)}, std::move(*account)};
    }
    // Forget what can no longer be used: expired tokens and refresh tokens past their grace.
    forget_used_tokens(sql, session.session_id, now, now - grace_ms);
    TokenPair pair =
        issue(sql, session, account->disabled, 0);  // its first request writes last_seen_at
    store_successor(sql, hash,
                    security::seal(pair.access_token + " " + pair.refresh_token, refresh_token));
    return SignedIn{std::move(pair), std::move(*account)};
  });
}

Result<AccessTokenRow> Sessions::live_access_token(soci::session& sql, const std::string& hash,
                                                   long long now) const {
  std::optional<AccessTokenRow> row = find_access_token(sql, db_.is_postgres(), hash);
  if (!row || row->expires_at <= now) return expired();
  return std::move(*row);
}

Result<Principal> Sessions::authenticate(const std::string& access_token) const {
  if (access_token.empty() || access_token.size() > longest_token) return expired();
  std::string hash = security::sha256_hex(access_token);
  long long now = clock_.now_ms();
  Result<AccessTokenRow> found =
      db_.with_session([&](soci::session& sql) { return live_access_token(sql, hash, now); });
  if (!found.ok()) return found.failure();
  if (found->disabled) return disabled_failure();
  if (now - found->seen_at >= last_seen_step_ms) {
    Status touched = db_.transaction([&](soci::session& sql) -> Status {
      devices::touch_device(sql, found->who.device_row_id, now);
      touch_token(sql, hash, now);
      return done();
    });
    (void)touched;  // only the activity time; the request goes on
  }
  return found->who;
}

std::optional<Result<AtOnceCaller>> Sessions::authenticate_at_once(const std::string& access_token,
                                                                   bool wait) const {
  if (access_token.empty() || access_token.size() > longest_token) return expired();
  std::string hash = security::sha256_hex(access_token);
  long long now = clock_.now_ms();
  using Found = std::optional<std::pair<AccessTokenRow, long long>>;
  auto lookup = [&](soci::session& sql) {
    return find_access_token_with_head(sql, db_.is_postgres(), hash);
  };
  std::optional<Found> found;
  // With wait, an ordinary session is used and a failed read is an error. Without it, at_once may
  // find no free connection, and the answer is std::nullopt.
  if (wait) {
    Result<Found> read =
        db_.with_session([&](soci::session& sql) -> Result<Found> { return lookup(sql); });
    if (!read.ok()) return Result<AtOnceCaller>(read.failure());
    found = std::move(read.value());
  } else {
    found = db_.at_once(lookup);
  }
  if (!found) return std::nullopt;
  // An unknown or expired token is a definite answer; only a busy pool or a due activity write
  // answer std::nullopt.
  if (!*found || (*found)->first.expires_at <= now) return expired();
  const AccessTokenRow& row = (*found)->first;
  if (row.disabled) return disabled_failure();
  // The device's activity time is due to be written: that is authenticate's to do.
  if (now - row.seen_at >= last_seen_step_ms) return std::nullopt;
  return AtOnceCaller{row.who, (*found)->second};
}

}  // namespace tarnoveli::server::auth
