/*
 * Holds the SQL for the market's records: shares with their codes, snapshots and like counts;
 * likes and redemptions keyed by share and account; and entries, keyed by account and plan, that
 * record a week's place in a share's competition. Each function runs its statements on the session
 * it is given, so it shares the caller's transaction. Writes that may repeat use ON CONFLICT, so a
 * repeated like, redemption or entry save leaves one row per key.
 */
#include "market/market_store.hpp"

namespace tarnoveli::server::market {

namespace {

// The order here must match the soci::into targets in one_share.
constexpr const char* share_columns =
    "id, share_code, account_id, title, description, grade, lesson_count, like_count, snapshot, "
    "created_at";

// where is joined into the SQL text as a column name and is only given the literals id and
// share_code below; the value itself is bound. A null grade leaves row.grade empty.
std::optional<ShareRow> one_share(soci::session& sql, const std::string& where,
                                  const std::string& value) {
  ShareRow row;
  std::string grade;
  soci::indicator grade_found = soci::i_null;
  sql << std::string("SELECT ") + share_columns + " FROM market_shares WHERE " + where + " = :v",
      soci::use(value), soci::into(row.id), soci::into(row.share_code), soci::into(row.account_id),
      soci::into(row.title), soci::into(row.description), soci::into(grade, grade_found),
      soci::into(row.lesson_count), soci::into(row.like_count), soci::into(row.snapshot),
      soci::into(row.created_at);
  if (!sql.got_data()) return std::nullopt;
  if (grade_found == soci::i_ok) row.grade = grade;
  return row;
}

// Column indexes follow entry_columns. The two flags are stored as integers, and any non-zero
// value reads as true.
EntryRow entry_from(const soci::row& r) {
  return EntryRow{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                  r.get<std::string>(3), r.get<std::string>(4), r.get<std::string>(5),
                  r.get<int>(6) != 0,    r.get<int>(7) != 0,    r.get<long long>(8)};
}

constexpr const char* entry_columns =
    "account_id, plan_id, share_id, child_id, pseudonym, fingerprint, in_competition, "
    "content_intact, joined_at";

}  // namespace

bool code_taken(soci::session& sql, const std::string& code) {
  int count = 0;
  sql << "SELECT COUNT(*) FROM market_shares WHERE share_code = :c", soci::use(code),
      soci::into(count);
  return count > 0;
}

void insert_share(soci::session& sql, const ShareRow& s) {
  // A share without a grade is stored as NULL; the empty text is bound only to fill the statement.
  soci::indicator grade = s.grade ? soci::i_ok : soci::i_null;
  const std::string grade_text = s.grade.value_or("");
  // like_count is written as 0 whatever the row holds.
  sql << "INSERT INTO market_shares (id, share_code, account_id, title, description, grade, "
         "lesson_count, like_count, snapshot, created_at) VALUES (:i, :c, :a, :t, :d, :g, :n, 0, "
         ":s, :at)",
      soci::use(s.id), soci::use(s.share_code), soci::use(s.account_id), soci::use(s.title),
      soci::use(s.description), soci::use(grade_text, grade), soci::use(s.lesson_count),
      soci::use(s.snapshot), soci::use(s.created_at);
}

std::vector<ShareRow> newest_shares(soci::session& sql, int limit) {
  std::vector<ShareRow> shares;
  // account_id and snapshot are not selected and stay empty in the rows returned. id breaks ties
  // of created_at, so the order is the same between calls.
  soci::rowset<soci::row> rows =
      (sql.prepare << "SELECT id, share_code, title, description, grade, lesson_count, like_count, "
                      "created_at FROM market_shares ORDER BY created_at DESC, id LIMIT :n",
       soci::use(limit));
  for (const soci::row& r : rows) {
    ShareRow share;
    share.id = r.get<std::string>(0);
    share.share_code = r.get<std::string>(1);
    share.title = r.get<std::string>(2);
    share.description = r.get<std::string>(3);
    if (r.get_indicator(4) == soci::i_ok) share.grade = r.get<std::string>(4);
    share.lesson_count = r.get<int>(5);
    share.like_count = r.get<int>(6);
    share.created_at = r.get<long long>(7);
    shares.push_back(std::move(share));
  }
  return shares;
}

std::optional<ShareRow> share_by_id(soci::session& sql, const std::string& id) {
  return one_share(sql, "id", id);
}

std::optional<ShareRow> share_by_code(soci::session& sql, const std::string& code) {
  return one_share(sql, "share_code", code);
}

int like_share(soci::session& sql, const std::string& share_id, const std::string& account) {
  // ON CONFLICT DO NOTHING makes a repeated like affect no row, which is how a new like is told
  // from an old one below.
  soci::statement insert = (sql.prepare << "INSERT INTO market_likes (share_id, account_id) "
                                           "VALUES (:s, :a) ON CONFLICT DO NOTHING",
                            soci::use(share_id), soci::use(account));
  insert.execute(true);
  // Counted up in one statement, and only for a like that is new: a count read and written back
  // would lose the likes of accounts liking at the same moment.
  const bool fresh = insert.get_affected_rows() > 0;
  int count = 0;
  if (fresh) {
    sql << "UPDATE market_shares SET like_count = like_count + 1 WHERE id = :s "
           "RETURNING like_count",
        soci::use(share_id), soci::into(count);
  } else {
    // A repeated like only reads the current count.
    sql << "SELECT like_count FROM market_shares WHERE id = :s", soci::use(share_id),
        soci::into(count);
  }
  return count;
}

bool liked_by(soci::session& sql, const std::string& share_id, const std::string& account) {
  int count = 0;
  sql << "SELECT COUNT(*) FROM market_likes WHERE share_id = :s AND account_id = :a",
      soci::use(share_id), soci::use(account), soci::into(count);
  return count > 0;
}

std::string redemption_for(soci::session& sql, const std::string& share_id,
                           const std::string& account, const std::string& new_id, long long now) {
  // The first redemption of a share by an account keeps its id. Later calls insert nothing, and
  // the select below returns that first id, not new_id.
  sql << "INSERT INTO market_redemptions (id, share_id, account_id, created_at) VALUES (:i, :s, "
         ":a, :t) ON CONFLICT (share_id, account_id) DO NOTHING",
      soci::use(new_id), soci::use(share_id), soci::use(account), soci::use(now);
  std::string id;
  sql << "SELECT id FROM market_redemptions WHERE share_id = :s AND account_id = :a",
      soci::use(share_id), soci::use(account), soci::into(id);
  return id;
}

std::optional<std::string> redeemed_share(soci::session& sql, const std::string& account,
                                          const std::string& redemption_id) {
  std::string share_id;
  // Filtering by account makes another account's redemption id read as missing.
  sql << "SELECT share_id FROM market_redemptions WHERE id = :i AND account_id = :a",
      soci::use(redemption_id), soci::use(account), soci::into(share_id);
  if (!sql.got_data()) return std::nullopt;
  return share_id;
}

std::optional<EntryRow> entry_of_plan(soci::session& sql, const std::string& account,
                                      const std::string& plan_id) {
  soci::rowset<soci::row> rows =
      (sql.prepare << std::string("SELECT ") + entry_columns +
                          " FROM market_entries WHERE account_id = :a AND plan_id = :p",
       soci::use(account), soci::use(plan_id));
  // Account and plan form the conflict key save_entry relies on, so at most one row comes back.
  for (const soci::row& r : rows) return entry_from(r);
  return std::nullopt;
}

std::vector<EntryRow> competing_entries(soci::session& sql, const std::string& share_id) {
  std::vector<EntryRow> entries;
  soci::rowset<soci::row> rows =
      (sql.prepare << std::string("SELECT ") + entry_columns +
                          " FROM market_entries WHERE share_id = :s AND in_competition = 1 "
                          "ORDER BY joined_at",
       soci::use(share_id));
  for (const soci::row& r : rows) entries.push_back(entry_from(r));
  return entries;
}

void save_entry(soci::session& sql, const EntryRow& e) {
  const int in_competition = e.in_competition ? 1 : 0, intact = e.content_intact ? 1 : 0;
  // Saving again for the same account and plan replaces every field, joined_at and both flags
  // included.
  sql << "INSERT INTO market_entries (account_id, plan_id, share_id, child_id, pseudonym, "
         "fingerprint, in_competition, content_intact, joined_at) VALUES (:a, :p, :s, :c, :n, :f, "
         ":i, :k, :j) ON CONFLICT (account_id, plan_id) DO UPDATE SET share_id = "
         "excluded.share_id, child_id = excluded.child_id, pseudonym = excluded.pseudonym, "
         "fingerprint = excluded.fingerprint, in_competition = excluded.in_competition, "
         "content_intact = excluded.content_intact, joined_at = excluded.joined_at",
      soci::use(e.account_id), soci::use(e.plan_id), soci::use(e.share_id), soci::use(e.child_id),
      soci::use(e.pseudonym), soci::use(e.fingerprint), soci::use(in_competition),
      soci::use(intact), soci::use(e.joined_at);
}

void leave_with_changed_content(soci::session& sql, const std::string& account,
                                const std::string& plan_id) {
  // Clears both flags, and current skips entries whose content is no longer intact, so the entry
  // stays out.
  sql << "UPDATE market_entries SET in_competition = 0, content_intact = 0 WHERE account_id = :a "
         "AND plan_id = :p",
      soci::use(account), soci::use(plan_id);
}

void exit_share(soci::session& sql, const std::string& account, const std::string& share_id) {
  // Covers every week of the account in this share; only the competition flag changes, and
  // content_intact keeps its value.
  sql << "UPDATE market_entries SET in_competition = 0 WHERE account_id = :a AND share_id = :s",
      soci::use(account), soci::use(share_id);
}

}  // namespace tarnoveli::server::market
