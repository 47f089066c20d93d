// The sync area's logic: push, change feed, bootstrap, status and the cloud master copy of one
// account. Answers are the envelope's data (the large ones as JSON text); faults are Failures (a
// database fault is `unavailable`, with nothing applied).
#pragma once

#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::sync {

inline constexpr long long max_feed_page = 500;

class SyncService {
 public:
  SyncService(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // `account` is the bearer's account; its id is also the user id the preference row "local"
  // becomes.
  Result<std::string> push(const std::string& account, std::string_view body);
  Result<std::string> changes(const std::string& account, long long cursor, long long limit);
  Result<std::string> bootstrap(const std::string& account);
  Result<Json> status(const std::string& account);
  Result<Json> record_cloud_master(const std::string& account, const std::string& device_id);

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::sync
