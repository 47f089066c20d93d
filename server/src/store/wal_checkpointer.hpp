// Copies SQLite's write-ahead log back into the database file on a thread of its own. SQLite would
// do it in the commit that fills the log, with the writers' lock held, so every writer waited for
// the copy and its disk flushes; here writers go on while it runs. A commit is durable once it is
// in the log, so a crash at any moment loses nothing acknowledged.
#pragma once

#include <soci/soci.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarnoveli::server::store {

class WalCheckpointer {
 public:
  // Opens its own connection with SOCI's sqlite3 `connect` string.
  explicit WalCheckpointer(const std::string& connect);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // The session's commits wake the checkpointer once the log has grown past a few MB, instead of
  // checkpointing themselves.
  void watch(soci::session& sql);

 private:
  void run();
  void wake();

  soci::session own_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool due_ = false, stopping_ = false;
  std::thread thread_;
};

}  // namespace tarnoveli::server::store
