#include "auth/sessions.hpp"

#include "security/crypto.hpp"
#include "store/kept_query.hpp"
#include "store/sqlite_statement.hpp"

namespace tarnoveli::server::auth {

namespace {

constexpr std::size_t longest_token = 256;  // anything longer is not one of ours
constexpr long long last_seen_step_ms =
    60 * 1000;  // how stale last_seen_at may get before it is written

// Every signed-in request runs it: one read of the token's own row, which carries all a request
// needs; it is kept prepared on each connection of either database.
constexpr store::KeptQuery token_lookup{
    "token_lookup",
    "SELECT session_id, account_id, device_row_id, device_id, seen_at, account_disabled, "
    "expires_at FROM tokens WHERE token_hash = $1 AND kind = 'access'"};

Failure expired() { return {FailureKind::unauthenticated, "登录已过期，请重新登录"}; }

}  // namespace

Failure Sessions::disabled_failure() const {
  Failure failure{FailureKind::disabled, "account disabled"};
  failure.data = Json::object();
  failure.data["contact_email"] = config_.contact_email;
  return failure;
}

bool Sessions::hold_account(soci::session& sql, const std::string& account_id) const {
  int disabled = 0;
  sql << (db_.is_postgres() ? "SELECT disabled FROM accounts WHERE id = :a FOR SHARE"
                            : "SELECT disabled FROM accounts WHERE id = :a"),
      soci::use(account_id), soci::into(disabled);
  return disabled != 0;
}

TokenPair Sessions::issue(soci::session& sql, const SessionFacts& session, bool disabled,
                          long long seen_at) const {
  int disabled_flag = disabled ? 1 : 0;
  TokenPair pair{security::random_token(), security::random_token()};
  long long now = clock_.now_ms();
  struct Issued {
    const char* kind;
    std::string hash;
    long long expires_at;
  };
  for (const Issued& token : {Issued{"access", security::sha256_hex(pair.access_token),
                                     now + config_.access_token_ttl_s * 1000},
                              Issued{"refresh", security::sha256_hex(pair.refresh_token),
                                     now + config_.refresh_token_ttl_s * 1000}}) {
    std::string kind = token.kind;
    sql << "INSERT INTO tokens (token_hash, kind, session_id, expires_at, account_id, "
           "device_row_id, device_id, account_disabled, seen_at) VALUES (:h, :k, :s, :e, :a, :r, "
           ":d, :x, :t)",
        soci::use(token.hash), soci::use(kind), soci::use(session.session_id),
        soci::use(token.expires_at), soci::use(session.account_id),
        soci::use(session.device_row_id), soci::use(session.device_id), soci::use(disabled_flag),
        soci::use(seen_at);
  }
  return pair;
}

TokenPair Sessions::start(soci::session& sql, const std::string& account_id,
                          const devices::DeviceInfo& device) const {
  long long now = clock_.now_ms();
  bool disabled = hold_account(sql, account_id);
  std::string device_row_id = devices::record_device(sql, account_id, device, now);
  // Sessions whose every token has expired can never be used again: forget them at the next
  // sign-in.
  sql << "DELETE FROM tokens WHERE expires_at <= :now AND account_id = :a", soci::use(now, "now"),
      soci::use(account_id, "a");
  sql << "DELETE FROM sessions WHERE account_id = :a AND NOT EXISTS (SELECT 1 FROM tokens t WHERE "
         "t.session_id = sessions.id)",
      soci::use(account_id);
  SessionFacts session{security::new_id(), account_id, device_row_id, device.device_id};
  sql << "INSERT INTO sessions (id, account_id, device_row_id, created_at) VALUES (:id, :a, :d, "
         ":c)",
      soci::use(session.session_id), soci::use(account_id), soci::use(device_row_id),
      soci::use(now);
  return issue(sql, session, disabled, now);  // record_device has just written last_seen_at
}

bool Sessions::holds_refresh_token(const std::string& account_id,
                                   const std::string& refresh_token) const {
  if (refresh_token.empty() || refresh_token.size() > longest_token) return false;
  const std::string hash = security::sha256_hex(refresh_token);
  auto held = db_.with_session([&](soci::session& sql) -> Result<bool> {
    std::string owner;
    long long expires_at = 0;
    sql << "SELECT account_id, expires_at FROM tokens WHERE token_hash = :h AND kind = 'refresh'",
        soci::use(hash), soci::into(owner), soci::into(expires_at);
    return sql.got_data() && owner == account_id && expires_at > clock_.now_ms();
  });
  return held.ok() && held.value();
}

Result<SignedIn> Sessions::refresh(const std::string& refresh_token) const {
  if (refresh_token.empty() || refresh_token.size() > longest_token) return expired();
  std::string hash = security::sha256_hex(refresh_token);
  return db_.transaction([&](soci::session& sql) -> Result<SignedIn> {
    long long now = clock_.now_ms();
    SessionFacts session;
    long long expires_at = 0, superseded_at = 0;
    soci::indicator superseded = soci::i_null;
    sql << "SELECT session_id, account_id, device_row_id, device_id, expires_at, superseded_at "
           "FROM tokens WHERE token_hash = :h AND kind = 'refresh'",
        soci::use(hash), soci::into(session.session_id), soci::into(session.account_id),
        soci::into(session.device_row_id), soci::into(session.device_id), soci::into(expires_at),
        soci::into(superseded_at, superseded);
    if (!sql.got_data() || expires_at <= now) return expired();
    long long grace_ms = config_.refresh_token_grace_s * 1000;
    if (superseded == soci::i_ok && now - superseded_at > grace_ms) return expired();

    hold_account(sql, session.account_id);
    std::optional<accounts::Account> account = accounts::find_account(sql, session.account_id);
    if (!account) return expired();
    if (account->disabled) return disabled_failure();

    // The first refresh claims the token; a later one within the grace (also one that waited on
    // the claim) answers the pair the first one got, so a used token never mints more.
    soci::statement claim = (sql.prepare << "UPDATE tokens SET superseded_at = :t WHERE "
                                            "token_hash = :h AND superseded_at IS NULL",
                             soci::use(now), soci::use(hash));
    claim.execute(true);
    if (claim.get_affected_rows() == 0) {
      std::string successor;
      soci::indicator sealed = soci::i_null;
      sql << "SELECT successor FROM tokens WHERE token_hash = :h", soci::use(hash),
          soci::into(successor, sealed);
      if (!sql.got_data() || sealed != soci::i_ok) return expired();
      auto pair = security::open_sealed(successor, refresh_token);
      std::size_t space = pair ? pair->find(' ') : std::string::npos;
      if (space == std::string::npos) return expired();
      return SignedIn{{pair->substr(0, space), pair->substr(space + 1)}, std::move(*account)};
    }
    // Forget what can no longer be used: expired tokens and refresh tokens past their grace.
    long long grace_cutoff = now - grace_ms;
    sql << "DELETE FROM tokens WHERE session_id = :s AND (expires_at <= :now OR "
           "(superseded_at IS NOT NULL AND superseded_at < :cutoff))",
        soci::use(session.session_id, "s"), soci::use(now, "now"),
        soci::use(grace_cutoff, "cutoff");
    TokenPair pair =
        issue(sql, session, account->disabled, 0);  // its first request writes last_seen_at
    std::string successor =
        security::seal(pair.access_token + " " + pair.refresh_token, refresh_token);
    sql << "UPDATE tokens SET successor = :c WHERE token_hash = :h", soci::use(successor),
        soci::use(hash);
    return SignedIn{std::move(pair), std::move(*account)};
  });
}

Result<Principal> Sessions::authenticate(const std::string& access_token) const {
  if (access_token.empty() || access_token.size() > longest_token) return expired();
  std::string hash = security::sha256_hex(access_token);
  struct Found {
    Principal who;
    bool disabled = false;
    long long seen_at = 0;
  };
  long long now = clock_.now_ms();
  Result<Found> found = db_.with_session([&](soci::session& sql) -> Result<Found> {
    Found found;
    long long expires_at = 0;
    int disabled = 0;
    if (db_.is_postgres()) {
      std::vector<store::TextRow> rows = store::run_kept(sql, token_lookup, {hash});
      if (rows.empty()) return expired();
      store::TextRow& row = rows.front();
      found.who.session_id = std::move(*row[0]);
      found.who.account_id = std::move(*row[1]);
      found.who.device_row_id = std::move(*row[2]);
      found.who.device_id = std::move(*row[3]);
      found.seen_at = std::stoll(*row[4]);
      disabled = std::stoi(*row[5]);
      expires_at = std::stoll(*row[6]);
    } else {
      store::SqliteStatement lookup(sql, token_lookup.text);
      if (!lookup.bind(hash).step()) return expired();
      found.who.session_id = lookup.text(0);
      found.who.account_id = lookup.text(1);
      found.who.device_row_id = lookup.text(2);
      found.who.device_id = lookup.text(3);
      found.seen_at = lookup.number(4);
      disabled = static_cast<int>(lookup.number(5));
      expires_at = lookup.number(6);
    }
    if (expires_at <= now) return expired();
    found.disabled = disabled != 0;
    return found;
  });
  if (!found.ok()) return found.failure();
  if (found->disabled) return disabled_failure();
  if (now - found->seen_at >= last_seen_step_ms) {
    Status touched = db_.transaction([&](soci::session& sql) -> Status {
      devices::touch_device(sql, found->who.device_row_id, now);
      sql << "UPDATE tokens SET seen_at = :t WHERE token_hash = :h", soci::use(now),
          soci::use(hash);
      return done();
    });
    (void)touched;  // only the activity time; the request goes on
  }
  return found->who;
}

}  // namespace tarnoveli::server::auth
