// SQLite takes one writer at a time. Write transactions are run by a thread of their own on a
// connection of their own: a finished writer does not have to wake the next one and wait for it to
// be scheduled (on a busy machine that hand-over took longer than the writing), and no waiting
// writer holds a pooled connection that a reader could use. The writes asked while one commits are
// committed together, each inside a savepoint of its own, so one that fails or answers a Failure
// rolls back alone; none is answered before the commit that holds it.
#pragma once

#include <soci/soci.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnoveli::server::store {

class SqliteWriter {
 public:
  // One write, run inside the writer's open transaction.
  class Job {
   public:
    // Writes, and answers whether what it wrote is kept; catches what it throws.
    virtual bool run(soci::session& sql) = 0;
    // The transaction it was in was not committed: nothing it wrote stays.
    virtual void lost(const soci::soci_error& error) = 0;

   protected:
    ~Job() = default;
  };

  explicit SqliteWriter(std::unique_ptr<soci::session> session);
  // Runs what was asked before it goes.
  ~SqliteWriter();
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

  // Runs the job on the writer's thread and waits until its transaction has ended.
  void run(Job& job);

 private:
  struct Asked;
  void serve();
  void write(const std::deque<Asked*>& batch);

  std::unique_ptr<soci::session> session_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<Asked*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarnoveli::server::store
