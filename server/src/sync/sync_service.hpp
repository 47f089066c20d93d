// The sync area's logic: push, change feed, bootstrap, status and the cloud master copy of one
// account. Answers are the envelope's data (the large ones as JSON text, the feed and bootstrap
// written a part at a time); faults are Failures (a database fault is `unavailable`, with nothing
// applied).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"
#include "sync/json_text.hpp"

namespace tarnoveli::server::sync {

inline constexpr long long max_feed_page = 500;

class SyncService {
 public:
  // `storage_limit`: the payload bytes one account may store (0 = no limit).
  SyncService(store::Database& db, const Clock& clock, long long storage_limit)
      : db_(db), clock_(clock), storage_limit_(storage_limit) {}

  // `account` is the bearer's account; its id is also the user id the preference row "local"
  // becomes.
  Result<std::string> push(const std::string& account, std::string_view body);
  // The answer's text, envelope included, written as the page is read, in pieces of about
  // `answer_piece_bytes` to be sent one by one.
  Result<std::vector<std::string>> changes(const std::string& account, long long cursor,
                                           long long limit);
  // Reads one snapshot a page at a time while the answer is sent; the snapshot (and its pooled
  // connection) is held until the answer is written or dropped.
  Result<TextFill> bootstrap(const std::string& account);
  Result<Json> status(const std::string& account);
  Result<Json> record_cloud_master(const std::string& account, const std::string& device_id);

 private:
  store::Database& db_;
  const Clock& clock_;
  long long storage_limit_;
};

}  // namespace tarnoveli::server::sync
