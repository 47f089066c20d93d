/*
 * Maps Inbox's account-scoped calls onto the inbox_store functions. Reads turn store rows into
 * JSON, the marking calls pass straight through, and post checks the title and body before it
 * resolves the user name and inserts an unread notice timed by the clock.
 */
#include "notifications/inbox.hpp"

#include "core/text.hpp"
#include "notifications/inbox_store.hpp"
#include "security/crypto.hpp"

namespace tarnoveli::server::notifications {

Result<Json> Inbox::page(const std::string& account_id, int page_size) const {
  // page_size goes to the query unchanged; this method applies no bound to it.
  auto notices = newest_notices(db_, account_id, page_size);
  if (!notices.ok()) return notices.failure();
  Json items = Json::array();
  for (const InboxNotice& notice : notices.value()) {
    items.push_back({{"id", notice.id},
                     {"title", notice.title},
                     {"body", notice.body},
                     {"read", notice.read},
                     {"created_at", iso_local(notice.created_at_ms)}});
  }
  return Json{{"items", std::move(items)}};
}

Result<Json> Inbox::unread(const std::string& account_id) const {
  auto count = unread_count(db_, account_id);
  if (!count.ok()) return count.failure();
  return Json{{"unread", count.value()}};
}

Status Inbox::read(const std::string& account_id, const std::string& id) const {
  return mark_read(db_, account_id, id);
}

Status Inbox::read_all(const std::string& account_id) const {
  return mark_all_read(db_, account_id);
}

Result<std::string> Inbox::post(const std::string& username, const std::string& title,
                                const std::string& body) const {
  // Only the title is trimmed and must be non-empty; the body is stored as sent, and an empty body
  // is allowed.
  const std::string clean_title = trim(title);
  if (clean_title.empty()) return Failure::invalid("标题不能为空");
  // utf8_code_points gives nullopt for invalid UTF-8. The limits count code points, not bytes: a
  // 200-character title of three-byte characters is 600 bytes and passes.
  if (!utf8_code_points(clean_title) || !utf8_code_points(body))
    return Failure::invalid("标题和内容必须是 UTF-8 文本");
  if (utf8_code_points(clean_title)->size() > max_title_chars ||
      utf8_code_points(body)->size() > max_body_chars)
    return Failure::invalid("标题最多 200 字，内容最多 2000 字");
  // The text is checked before the lookup, so a bad title is refused even when the user does not
  // exist.
  auto account = account_by_username(db_, username);
  if (!account.ok()) return account.failure();
  // New notices start unread and are stamped with the clock's milliseconds.
  InboxNotice notice{security::new_id(), clean_title, body, false, clock_.now_ms()};
  if (Status inserted = insert_notice(db_, account.value(), notice); !inserted.ok())
    return inserted.failure();
  return notice.id;
}

}  // namespace tarnoveli::server::notifications
