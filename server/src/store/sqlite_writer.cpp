/*
 * Runs write transactions on one thread. run() queues an Asked that lives on the caller's stack
 * and waits on its promise; serve() takes up to 64 queued asks at a time; write() runs them in one
 * transaction, each in its own savepoint, before every promise is set. The destructor drains the
 * queue, then finalizes the kept statements.
 */
#include "store/sqlite_writer.hpp"

#include <future>

#include "store/sqlite_statement.hpp"

namespace tarnoveli::server::store {

namespace {

// Enough to keep one commit's work bounded; the rest wait for the next.
constexpr std::size_t most_in_one_commit = 64;

void run_statement(soci::session& sql, std::string_view text) {
  SqliteStatement statement(sql, text);
  statement.step();
}

}  // namespace

struct SqliteWriter::Asked {
  Job& job;
  std::promise<void> ended;
};

SqliteWriter::SqliteWriter(std::unique_ptr<soci::session> session)
    : session_(std::move(session)), thread_([this] { serve(); }) {}

SqliteWriter::~SqliteWriter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  thread_.join();
  forget_sqlite_statements(*session_);
}

void SqliteWriter::run(Job& job) {
  // Asked can live on this stack frame because this call does not return until the writer thread
  // has set its promise.
  Asked asked{job, {}};
  std::future<void> ended = asked.ended.get_future();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(&asked);
  }
  asked_.notify_one();
  ended.wait();
}

void SqliteWriter::serve() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    asked_.wait(hold, [this] { return !queue_.empty() || stopping_; });
    // The queue is empty here only when stopping, so asks queued before the destructor are still
    // written.
    if (queue_.empty()) return;
    std::deque<Asked*> batch;
    while (!queue_.empty() && batch.size() < most_in_one_commit) {
      batch.push_back(queue_.front());
      queue_.pop_front();
    }
    // Unlocked while writing so that callers can queue the next batch in the meantime.
    hold.unlock();
    write(batch);
    for (Asked* asked : batch) asked->ended.set_value();
    hold.lock();
  }
}

void SqliteWriter::write(const std::deque<Asked*>& batch) {
  soci::session& sql = *session_;
  try {
    // Taken at the start, so the transaction never has to upgrade a read lock.
    run_statement(sql, "BEGIN IMMEDIATE");
  } catch (const soci::soci_error& error) {
    for (Asked* asked : batch) asked->job.lost(error);
    return;
  }
  try {
    for (Asked* asked : batch) {
      run_statement(sql, "SAVEPOINT one_write");
      // ROLLBACK TO leaves the savepoint open, so the RELEASE still has to follow.
      if (!asked->job.run(sql)) run_statement(sql, "ROLLBACK TO one_write");
      run_statement(sql, "RELEASE one_write");
    }
    run_statement(sql, "COMMIT");
  } catch (const soci::soci_error& error) {
    try {
      run_statement(sql, "ROLLBACK");
    } catch (const soci::soci_error&) {
      // already rolled back by SQLite itself
    }
    for (Asked* asked : batch) asked->job.lost(error);
  }
}

}  // namespace tarnoveli::server::store
