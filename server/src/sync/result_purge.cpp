/*
 * Runs a thread of its own that deletes stored push answers older than keep_days: one round at
 * start, then one each hour, until the destructor sets stopping_ and wakes it. A round deletes at
 * most 500 rows per transaction and repeats until a batch comes back short or fails.
 */
#include "sync/result_purge.hpp"

#include <chrono>

#include "core/report.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::sync {

namespace {

constexpr long long day_ms = 24LL * 3600 * 1000;
constexpr long long purge_batch = 500;
constexpr auto purge_interval = std::chrono::hours(1);

}  // namespace

ResultPurge::ResultPurge(store::Database& db, const Clock& clock, int keep_days)
    : db_(db), clock_(clock), keep_ms_(keep_days * day_ms) {
  thread_ = std::thread([this] { run(); });
}

ResultPurge::~ResultPurge() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex, so the predicate in run cannot miss it between its check and its wait.
    stopping_ = true;
  }
  asked_.notify_one();
  thread_.join();
}

void ResultPurge::run() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    hold.unlock();
    purge_old();
    hold.lock();
    asked_.wait_for(hold, purge_interval, [this] { return stopping_; });
  }
}

void ResultPurge::purge_old() {
  const long long cutoff = clock_.now_ms() - keep_ms_;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // Checked before each batch, so the destructor's join waits for at most one transaction.
      if (stopping_) return;
    }
    Result<long long> deleted = db_.transaction([&](soci::session& sql) -> Result<long long> {
      return delete_results_before(sql, cutoff, purge_batch);
    });
    if (!deleted.ok()) {
      // The next round tries again; meanwhile the answers are only kept longer.
      report("deleting old push answers", deleted.failure().message);
      return;
    }
    // A short batch means no older answer is left; a full one may leave more, so another
    // transaction follows.
    if (*deleted < purge_batch) return;
  }
}

}  // namespace tarnoveli::server::sync
