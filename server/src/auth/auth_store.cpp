/*
 * Holds the SQL of sign-in for both PostgreSQL and SQLite through soci. The access token lookup,
 * run by each signed-in request, is a kept query: on PostgreSQL it goes through run_kept and comes
 * back as text, on SQLite through a SqliteStatement, and one template reads the columns for both.
 * The other functions bind values straight into soci statements. Every function runs in the
 * caller's session, so steps such as claim_refresh_token followed by store_successor are atomic
 * only when the caller puts them in one transaction.
 */
#include "auth/auth_store.hpp"

#include <vector>

#include "store/kept_query.hpp"
#include "store/sqlite_statement.hpp"

namespace tarnoveli::server::auth {

namespace {

// Every signed-in request runs it: one read of the token's own row, which carries all a request
// needs; it is kept prepared on each connection of either database.
constexpr store::KeptQuery token_lookup{
    "token_lookup",
    "SELECT session_id, account_id, device_row_id, device_id, seen_at, account_disabled, "
    "expires_at FROM tokens WHERE token_hash = $1 AND kind = 'access'"};

// The lookup of a pull answered at once: the same row and, in the same statement, the account's
// last change seq (sync's head), so that the pull needs no second round trip.
constexpr store::KeptQuery token_lookup_with_head{
    "token_lookup_with_head",
    "SELECT t.session_id, t.account_id, t.device_row_id, t.device_id, t.seen_at, "
    "t.account_disabled, t.expires_at, COALESCE((SELECT s.last_seq FROM sync_accounts s WHERE "
    "s.account_id = t.account_id), 0) FROM tokens t WHERE t.token_hash = $1 AND t.kind = 'access'"};

// The first seven columns of a token lookup's row, through either database's column readers.
template <class Text, class Number>
void read_token_row(AccessTokenRow& found, Text text, Number number) {
  // Column positions follow the SELECT lists of both lookups: session, account, device row,
  // device, seen_at, disabled flag, expiry; reordering either query breaks this reader.
  found.who.session_id = text(0);
  found.who.account_id = text(1);
  found.who.device_row_id = text(2);
  found.who.device_id = text(3);
  found.seen_at = number(4);
  // The flag is stored as an integer; any nonzero value counts as disabled.
  found.disabled = number(5) != 0;
  found.expires_at = number(6);
}

// The token's row by the query `lookup` (either lookup above), and column 7 when `head` is set.
std::optional<AccessTokenRow> run_token_lookup(soci::session& sql, bool postgres,
                                               const store::KeptQuery& lookup,
                                               const std::string& hash, long long* head) {
  AccessTokenRow found;
  if (postgres) {
    std::vector<store::TextRow> rows = store::run_kept(sql, lookup, {hash});
    if (rows.empty()) return std::nullopt;
    store::TextRow& row = rows.front();
    // PostgreSQL cells arrive as text and numbers are parsed with std::stoll, which throws on text
    // that is not a number; column 7 is COALESCEd to 0, so an account with no sync_accounts row
    // gives head 0 instead of a null cell.
    auto number = [&](int c) { return std::stoll(*row[static_cast<std::size_t>(c)]); };
    read_token_row(
        found, [&](int c) { return std::move(*row[static_cast<std::size_t>(c)]); }, number);
    if (head != nullptr) *head = number(7);
  } else {
    store::SqliteStatement query(sql, lookup.text);
    // The same query text, with its $1 placeholder, is used on SQLite; a first step with no row
    // means the hash is unknown or not an access token.
    if (!query.bind(hash).step()) return std::nullopt;
    auto number = [&](int c) { return query.number(c); };
    read_token_row(
        found, [&](int c) { return query.text(c); }, number);
    if (head != nullptr) *head = number(7);
  }
  return found;
}

}  // namespace

// App merges these with sync's kept queries and prepares them on every connection.
std::vector<store::KeptQuery> kept_queries() { return {token_lookup, token_lookup_with_head}; }

bool hold_account_row(soci::session& sql, bool postgres, const std::string& account_id) {
  int disabled = 0;
  // Only PostgreSQL gets FOR SHARE, a clause SQLite lacks; when no account row exists, disabled
  // stays 0 and the account reads as not disabled.
  sql << (postgres ? "SELECT disabled FROM accounts WHERE id = :a FOR SHARE"
                   : "SELECT disabled FROM accounts WHERE id = :a"),
      soci::use(account_id), soci::into(disabled);
  return disabled != 0;
}

void insert_token(soci::session& sql, const TokenRow& token, const SessionFacts& session,
                  bool disabled, long long seen_at) {
  // The bool is bound as 1 or 0 for the integer column.
  int disabled_flag = disabled ? 1 : 0;
  sql << "INSERT INTO tokens (token_hash, kind, session_id, expires_at, account_id, "
         "device_row_id, device_id, account_disabled, seen_at) VALUES (:h, :k, :s, :e, :a, :r, "
         ":d, :x, :t)",
      soci::use(token.hash), soci::use(token.kind), soci::use(session.session_id),
      soci::use(token.expires_at), soci::use(session.account_id), soci::use(session.device_row_id),
      soci::use(session.device_id), soci::use(disabled_flag), soci::use(seen_at);
}

void forget_dead_sessions(soci::session& sql, const std::string& account_id, long long now) {
  // Named bindings, so the order of the use calls need not follow the placeholders.
  sql << "DELETE FROM tokens WHERE expires_at <= :now AND account_id = :a", soci::use(now, "now"),
      soci::use(account_id, "a");
  // Runs after the token delete, so a session whose last token just expired is removed in the same
  // call.
  sql << "DELETE FROM sessions WHERE account_id = :a AND NOT EXISTS (SELECT 1 FROM tokens t WHERE "
         "t.session_id = sessions.id)",
      soci::use(account_id);
}

void insert_session(soci::session& sql, const SessionFacts& session, long long created_at) {
  sql << "INSERT INTO sessions (id, account_id, device_row_id, created_at) VALUES (:id, :a, :d, "
         ":c)",
      soci::use(session.session_id), soci::use(session.account_id),
      soci::use(session.device_row_id), soci::use(created_at);
}

std::optional<RefreshTokenRow> find_refresh_token(soci::session& sql, const std::string& hash) {
  RefreshTokenRow row;
  long long superseded_at = 0;
  // The indicator tells a NULL superseded_at apart from 0; only a non-null value fills the
  // optional.
  soci::indicator superseded = soci::i_null;
  sql << "SELECT session_id, account_id, device_row_id, device_id, expires_at, superseded_at "
         "FROM tokens WHERE token_hash = :h AND kind = 'refresh'",
      soci::use(hash), soci::into(row.session.session_id), soci::into(row.session.account_id),
      soci::into(row.session.device_row_id), soci::into(row.session.device_id),
      soci::into(row.expires_at), soci::into(superseded_at, superseded);
  if (!sql.got_data()) return std::nullopt;
  if (superseded == soci::i_ok) row.superseded_at = superseded_at;
  return row;
}

std::optional<std::pair<std::string, long long>> refresh_token_owner(soci::session& sql,
                                                                     const std::string& hash) {
  std::string owner;
  long long expires_at = 0;
  sql << "SELECT account_id, expires_at FROM tokens WHERE token_hash = :h AND kind = 'refresh'",
      soci::use(hash), soci::into(owner), soci::into(expires_at);
  if (!sql.got_data()) return std::nullopt;
  // The expiry is returned unchecked; the caller compares it with the clock.
  return std::pair{owner, expires_at};
}

bool claim_refresh_token(soci::session& sql, const std::string& hash, long long now) {
  // Prepared rather than streamed so the affected row count can be read: of two claims of one
  // hash, only the one that finds superseded_at still NULL changes the row and gets true.
  soci::statement claim = (sql.prepare << "UPDATE tokens SET superseded_at = :t WHERE "
                                          "token_hash = :h AND superseded_at IS NULL",
                           soci::use(now), soci::use(hash));
  claim.execute(true);
  return claim.get_affected_rows() != 0;
}

std::optional<std::string> sealed_successor(soci::session& sql, const std::string& hash) {
  std::string successor;
  soci::indicator sealed = soci::i_null;
  sql << "SELECT successor FROM tokens WHERE token_hash = :h", soci::use(hash),
      soci::into(successor, sealed);
  // Both a missing row and a row whose successor is NULL give nullopt.
  if (!sql.got_data() || sealed != soci::i_ok) return std::nullopt;
  return successor;
}

void store_successor(soci::session& sql, const std::string& hash, const std::string& sealed) {
  sql << "UPDATE tokens SET successor = :c WHERE token_hash = :h", soci::use(sealed),
      soci::use(hash);
}

void forget_used_tokens(soci::session& sql, const std::string& session_id, long long now,
                        long long cutoff) {
  // Refresh tokens superseded at or after `cutoff` are kept, so the successor stored on them can
  // still be read by sealed_successor until then.
  sql << "DELETE FROM tokens WHERE session_id = :s AND (expires_at <= :now OR "
         "(superseded_at IS NOT NULL AND superseded_at < :cutoff))",
      soci::use(session_id, "s"), soci::use(now, "now"), soci::use(cutoff, "cutoff");
}

std::optional<AccessTokenRow> find_access_token(soci::session& sql, bool postgres,
                                                const std::string& hash) {
  // A null head pointer makes the reader skip column 7.
  return run_token_lookup(sql, postgres, token_lookup, hash, nullptr);
}

std::optional<std::pair<AccessTokenRow, long long>> find_access_token_with_head(
    soci::session& sql, bool postgres, const std::string& hash) {
  long long head = 0;
  std::optional<AccessTokenRow> row =
      run_token_lookup(sql, postgres, token_lookup_with_head, hash, &head);
  if (!row) return std::nullopt;
  return std::make_pair(std::move(*row), head);
}

void touch_token(soci::session& sql, const std::string& hash, long long now) {
  sql << "UPDATE tokens SET seen_at = :t WHERE token_hash = :h", soci::use(now), soci::use(hash);
}

void insert_code(soci::session& sql, const CodeRow& code) {
  // Retires the unused codes of this purpose and target asked from the same address before the new
  // one is stored; codes asked from other addresses stay live.
  sql << "UPDATE email_codes SET used = 1 WHERE purpose = :p AND target = :t AND asked_from = :a "
         "AND used = 0",
      soci::use(code.purpose), soci::use(code.target), soci::use(code.asked_from);
  // 24 × 3600 × 1000 = 86,400,000 ms, so any code, of every purpose and target, that expired more
  // than a day before this one was made is deleted.
  long long stale =
      code.created_at - 24LL * 3600 * 1000;  // long expired; kept a day for nothing but inspection
  sql << "DELETE FROM email_codes WHERE expires_at < :stale", soci::use(stale);
  sql << "INSERT INTO email_codes (id, purpose, target, code_hash, asked_from, expires_at, "
         "created_at) VALUES (:id, :p, :t, :h, :a, :e, :c)",
      soci::use(code.id), soci::use(code.purpose), soci::use(code.target), soci::use(code.hash),
      soci::use(code.asked_from), soci::use(code.expires_at), soci::use(code.created_at);
}

std::optional<std::pair<std::string, std::string>> count_code_try(soci::session& sql,
                                                                  const CodeTry& attempt) {
  // The subquery picks the newest live code asked from this address, else the newest live one from
  // anywhere. The WHERE tests counts before the increment: with most 5, tries 1 to 5 are counted
  // and the sixth matches no row; with most_foreign 3, a fourth try from another address matches
  // nothing while tries from the asking address still pass.
  std::string id, hash;
  soci::indicator found = soci::i_null;
  // Each placeholder is bound once, in order, on both databases: the address appears three times.
  sql << "UPDATE email_codes SET attempts = attempts + 1, foreign_attempts = foreign_attempts + "
         "CASE WHEN asked_from = :f1 THEN 0 ELSE 1 END WHERE id = (SELECT id FROM email_codes "
         "WHERE purpose = :p AND target = :t AND used = 0 AND expires_at > :now "
         "ORDER BY CASE WHEN asked_from = :f2 THEN 0 ELSE 1 END, created_at DESC LIMIT 1) "
         "AND attempts < :most AND (asked_from = :f3 OR foreign_attempts < :foreign) "
         "RETURNING id, code_hash",
      soci::use(attempt.from), soci::use(attempt.purpose), soci::use(attempt.target),
      soci::use(attempt.now), soci::use(attempt.from), soci::use(attempt.most),
      soci::use(attempt.from), soci::use(attempt.most_foreign), soci::into(id, found),
      soci::into(hash);
  // No returned row means no live code or no tries left; nothing was counted then.
  if (!sql.got_data() || found != soci::i_ok) return std::nullopt;
  return std::pair{id, hash};
}

bool mark_code_used(soci::session& sql, const std::string& id) {
  // The used = 0 condition lets only one of two concurrent uses change the row; the other sees no
  // affected row and false.
  soci::statement marked =
      (sql.prepare << "UPDATE email_codes SET used = 1 WHERE id = :id AND used = 0", soci::use(id));
  marked.execute(true);
  return marked.get_affected_rows() == 1;
}

}  // namespace tarnoveli::server::auth
