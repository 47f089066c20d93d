// Gives what the malloc arenas hold free back to the system once large requests and answers have
// paused. A trim holds each arena's lock while it walks it: run after every large answer of a busy
// account, trims followed one another and every thread's allocations waited on them, the requests
// of every other family with them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnoveli::server::http {

class MemoryTrim {
 public:
  // No large request or answer for this long: the burst is over.
  static constexpr std::chrono::milliseconds pause{250};
  // Under large answers without a pause, trimmed this often all the same.
  static constexpr std::chrono::seconds most_between{10};

  MemoryTrim() : thread_([this] { run(); }) {}
  ~MemoryTrim();
  MemoryTrim(const MemoryTrim&) = delete;
  MemoryTrim& operator=(const MemoryTrim&) = delete;

  // After a large request or answer is freed.
  void ask();

 private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false, ending_ = false;
  Clock::time_point first_ask_, last_ask_;
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace tarnoveli::server::http
