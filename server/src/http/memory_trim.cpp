/*
 * A background thread waits for asks and runs malloc_trim once they pause, so a burst of asks
 * leads to a single trim.
 */
#include "http/memory_trim.hpp"

#include <malloc.h>

#include <algorithm>

namespace tarnoveli::server::http {

MemoryTrim::~MemoryTrim() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void MemoryTrim::ask() {
  {
    std::lock_guard lock(mutex_);
    last_ask_ = Clock::now();
    if (asked_) return;
    asked_ = true;
    first_ask_ = last_ask_;
  }
  changed_.notify_all();
}

void MemoryTrim::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return asked_ || ending_; });
    // Each ask moves the time on, until the pause or the longest wait is reached.
    auto due = [this] { return std::min(last_ask_ + pause, first_ask_ + most_between); };
    while (!ending_ && Clock::now() < due()) changed_.wait_until(lock, due());
    if (ending_) return;
    // Cleared before unlocking, so an ask made during the trim starts a new round.
    asked_ = false;
    lock.unlock();
    malloc_trim(0);
    lock.lock();
  }
}

}  // namespace tarnoveli::server::http
