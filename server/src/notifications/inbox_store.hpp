// The notification inbox's rows: every query is scoped to one account.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::notifications {

struct InboxNotice {
  std::string id;
  std::string title;
  std::string body;
  bool read = false;
  std::int64_t created_at_ms = 0;
};

Status insert_notice(store::Database& db, const std::string& account_id, const InboxNotice& notice);
// The newest notices first.
Result<std::vector<InboxNotice>> newest_notices(store::Database& db, const std::string& account_id,
                                                int limit);
Result<long long> unread_count(store::Database& db, const std::string& account_id);
// not_found when the notice is not the account's.
Status mark_read(store::Database& db, const std::string& account_id, const std::string& id);
Status mark_all_read(store::Database& db, const std::string& account_id);
// The id of the account with this user name (compared as at sign-in); not_found when none.
Result<std::string> account_by_username(store::Database& db, const std::string& username);

}  // namespace tarnoveli::server::notifications
