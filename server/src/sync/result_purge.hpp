// Deletes the stored answers of pushed operations once they are older than a device may still
// resend an operation (its answer lost on the way), on a thread of its own: at start, then every
// hour, a batch per transaction, so a push (which shares SQLite's one writer) waits at most for one
// batch. A resend after that applies as a new change, the last writer winning as for any other.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::sync {

class ResultPurge {
 public:
  ResultPurge(store::Database& db, const Clock& clock, int keep_days);
  ~ResultPurge();
  ResultPurge(const ResultPurge&) = delete;
  ResultPurge& operator=(const ResultPurge&) = delete;

 private:
  void run();
  void purge_old();

  store::Database& db_;
  const Clock& clock_;
  long long keep_ms_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarnoveli::server::sync
