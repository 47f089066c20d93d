// The notification inbox: what the signed-in caller reads and marks, and what the operator posts.
#pragma once

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::notifications {

inline constexpr int default_page_size = 20;
inline constexpr int max_page_size = 100;
inline constexpr std::size_t max_title_chars = 200;
inline constexpr std::size_t max_body_chars = 2000;

class Inbox {
 public:
  Inbox(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // {items: [{id, title, body, read, created_at}]}, newest first.
  Result<Json> page(const std::string& account_id, int page_size) const;
  // {unread}
  Result<Json> unread(const std::string& account_id) const;
  Status read(const std::string& account_id, const std::string& id) const;
  Status read_all(const std::string& account_id) const;
  // Posts a notice to the account with that user name; answers the new notice's id.
  Result<std::string> post(const std::string& username, const std::string& title,
                           const std::string& body) const;

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::notifications
