#include "store/wal_checkpointer.hpp"

#include <soci/sqlite3/soci-sqlite3.h>

#include "core/report.hpp"

namespace tarnoveli::server::store {

namespace {

// SQLite's own default: a checkpoint once the log holds this many pages (4 MB).
constexpr int checkpoint_pages = 1000;
// The log starts over only at a commit that finds no reader in it, which a steady stream of reads
// never leaves: past this many pages (64 MB) a checkpoint waits for the readers, up to
// `restart_wait_ms`, so that the log and its index mapped in memory stay bounded.
constexpr int restart_pages = 16000;
constexpr int restart_wait_ms = 200;

sqlite_api::sqlite3* connection_of(soci::session& sql) {
  return static_cast<soci::sqlite3_session_backend*>(sql.get_backend())->conn_;
}

}  // namespace

WalCheckpointer::WalCheckpointer(const std::string& connect) : own_(soci::sqlite3, connect) {
  // A connection that has not read the database has no log open, and its checkpoints did nothing:
  // the log grew by about 1 GB in 35 s of the family load.
  own_ << "PRAGMA journal_mode=WAL";
  sqlite_api::sqlite3_busy_timeout(connection_of(own_), restart_wait_ms);
  thread_ = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  thread_.join();
}

void WalCheckpointer::watch(soci::session& sql) {
  // Replaces SQLite's automatic checkpoint on this connection.
  sqlite_api::sqlite3_wal_hook(
      connection_of(sql),
      [](void* self, sqlite_api::sqlite3*, const char*, int pages) {
        if (pages >= checkpoint_pages) static_cast<WalCheckpointer*>(self)->wake();
        return SQLITE_OK;
      },
      this);
}

void WalCheckpointer::wake() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    due_ = true;
  }
  asked_.notify_one();
}

void WalCheckpointer::run() {
  sqlite_api::sqlite3* db = connection_of(own_);
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    asked_.wait(hold, [this] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    hold.unlock();
    // Passive: copies what no reader still needs and never waits for readers or writers; the log
    // starts over at the next commit once all of it is copied.
    int log_pages = 0;
    int result = sqlite_api::sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                       &log_pages, nullptr);
    // Holds the writers back while it waits; given up (busy) after the wait, tried again next time.
    if (result == SQLITE_OK && log_pages >= restart_pages)
      result = sqlite_api::sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART,
                                                     nullptr, nullptr);
    if (result != SQLITE_OK && result != SQLITE_BUSY)
      report("WAL checkpoint", sqlite_api::sqlite3_errmsg(db));
    hold.lock();
  }
}

}  // namespace tarnoveli::server::store
