/*
 * Holds the SQL for the notifications table and the user-name lookup, each call running on a
 * session from store::Database. Writes run inside db.transaction and reads inside db.with_session.
 * Every notification query filters on account_id as well as any id, so one account's calls never
 * read or mark another account's rows. is_read is stored as 0 or 1.
 */
#include "notifications/inbox_store.hpp"

#include "core/text.hpp"

namespace tarnoveli::server::notifications {

Status insert_notice(store::Database& db, const std::string& account_id,
                     const InboxNotice& notice) {
  long long created = notice.created_at_ms;
  return db.transaction([&](soci::session& sql) -> Status {
    sql << "INSERT INTO notifications (id, account_id, title, body, is_read, created_at) "
           "VALUES (:id, :a, :t, :b, 0, :c)",
        soci::use(notice.id), soci::use(account_id), soci::use(notice.title),
        soci::use(notice.body), soci::use(created);
    return done();
  });
}

Result<std::vector<InboxNotice>> newest_notices(store::Database& db, const std::string& account_id,
                                                int limit) {
  return db.with_session([&](soci::session& sql) -> Result<std::vector<InboxNotice>> {
    // Ties on created_at are ordered by id, so notices created in the same millisecond keep a
    // fixed order between pages.
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT id, title, body, is_read, created_at FROM notifications "
                        "WHERE account_id = :a ORDER BY created_at DESC, id DESC LIMIT :n",
         soci::use(account_id, "a"), soci::use(limit, "n"));
    std::vector<InboxNotice> list;
    for (const soci::row& row : rows) {
      list.push_back({row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2),
                      row.get<int>(3) != 0, row.get<long long>(4)});
    }
    return list;
  });
}

Result<long long> unread_count(store::Database& db, const std::string& account_id) {
  return db.with_session([&](soci::session& sql) -> Result<long long> {
    long long count = 0;
    sql << "SELECT COUNT(*) FROM notifications WHERE account_id = :a AND is_read = 0",
        soci::use(account_id), soci::into(count);
    return count;
  });
}

Status mark_read(store::Database& db, const std::string& account_id, const std::string& id) {
  return db.transaction([&](soci::session& sql) -> Status {
    int owned = 0;
    // The ownership check runs in the same transaction as the update. An id that is missing, or
    // that belongs to another account, gives not_found instead of a silent update of no rows; a
    // notice that is already read still succeeds.
    sql << "SELECT COUNT(*) FROM notifications WHERE id = :id AND account_id = :a", soci::use(id),
        soci::use(account_id), soci::into(owned);
    if (owned == 0) return Failure{FailureKind::not_found, "通知不存在"};
    sql << "UPDATE notifications SET is_read = 1 WHERE id = :id AND account_id = :a", soci::use(id),
        soci::use(account_id);
    return done();
  });
}

Status mark_all_read(store::Database& db, const std::string& account_id) {
  return db.transaction([&](soci::session& sql) -> Status {
    // With nothing unread, the update touches no rows and still succeeds.
    sql << "UPDATE notifications SET is_read = 1 WHERE account_id = :a AND is_read = 0",
        soci::use(account_id);
    return done();
  });
}

Result<std::string> account_by_username(store::Database& db, const std::string& username) {
  // Lowered and trimmed the same way for every caller, so "  Alice " looks up the key "alice".
  const std::string key = ascii_lower(trim(username));
  return db.with_session([&](soci::session& sql) -> Result<std::string> {
    std::string id;
    // Starts as null so that when no row matches, the indicator stays non-ok and the call answers
    // not_found; the message shows the user name as it was given, not the key.
    soci::indicator found = soci::i_null;
    sql << "SELECT id FROM accounts WHERE username_key = :k", soci::use(key), soci::into(id, found);
    if (found != soci::i_ok)
      return Failure{FailureKind::not_found, "没有名为 " + username + " 的用户"};
    return id;
  });
}

}  // namespace tarnoveli::server::notifications
