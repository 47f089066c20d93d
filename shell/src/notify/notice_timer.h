// One thread wakes for every scheduled notice: a queue of wall-clock due times under its own lock.
// A cancelled task leaves the queue at once, so a changed plan holds nothing of the old one.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnoveli::shell::notify {

// Starts a detached thread with the name; false when it could not start.
using ThreadStarter = std::function<bool(const std::string& name, std::function<void()> body)>;

// Names a queued task: its due time first, so tickets sort in the order the tasks run.
struct TimerTicket {
  std::int64_t due_ms = 0;
  std::uint64_t seq = 0;
  auto operator<=>(const TimerTicket&) const = default;
};

class NoticeTimer {
 public:
  virtual ~NoticeTimer() = default;
  // Runs the task once when the wall clock reaches due_ms (at once when it has); nullopt when the
  // timer cannot run tasks (its thread did not start).
  virtual std::optional<TimerTicket> add(std::int64_t due_ms, std::function<void()> task) = 0;
  // Drops a task that has not started; one that runs or ran is left alone.
  virtual void cancel(const TimerTicket& ticket) = 0;
};

// The process's timer: its thread "notify-timer" starts with the first task. The thread runs the
// tasks one after another without holding the queue's lock, and ends when the timer is destroyed.
// The thread waits for an absolute wall-clock time, so a suspend or a clock change moves it along.
std::shared_ptr<NoticeTimer> thread_notice_timer(ThreadStarter start_thread);

// A detached thread with a small stack, as the timer and the tests start it.
ThreadStarter detached_thread_starter();

}  // namespace tarnoveli::shell::notify
