#include "notify/notice_timer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/threads.h"

namespace tarnoveli::shell::notify {

namespace {

// What the timer and its thread share; the thread keeps it alive until it has ended.
struct TaskQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<TimerTicket, std::function<void()>> tasks;
  std::uint64_t last_seq = 0;
  bool thread_started = false;
  bool stopping = false;
};

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void run_tasks(TaskQueue& queue) {
  // A day at most per wait: a far due time must not overflow the clock's nanoseconds.
  constexpr std::int64_t kLongestWaitMs = 86'400'000;
  std::unique_lock lock(queue.mutex);
  while (!queue.stopping) {
    if (queue.tasks.empty()) {
      queue.changed.wait(lock);
      continue;
    }
    const auto first = queue.tasks.begin();
    const std::int64_t now = wall_ms();
    if (first->first.due_ms > now) {
      const std::int64_t until = std::min(first->first.due_ms, now + kLongestWaitMs);
      queue.changed.wait_until(
          lock, std::chrono::system_clock::time_point(std::chrono::milliseconds(until)));
      continue;
    }
    std::function<void()> task = std::move(first->second);
    queue.tasks.erase(first);
    lock.unlock();  // a task may take its time; adding and cancelling go on meanwhile
    task();
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
}

class ThreadNoticeTimer : public NoticeTimer {
 public:
  explicit ThreadNoticeTimer(ThreadStarter start_thread)
      : start_thread_(std::move(start_thread)), queue_(std::make_shared<TaskQueue>()) {}

  ~ThreadNoticeTimer() override {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->changed.notify_all();
  }

  std::optional<TimerTicket> add(std::int64_t due_ms, std::function<void()> task) override {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->thread_started) {
      queue_->thread_started =
          start_thread_("notify-timer", [queue = queue_] { run_tasks(*queue); });
      if (!queue_->thread_started) return std::nullopt;
    }
    const TimerTicket ticket{due_ms, ++queue_->last_seq};
    queue_->tasks.emplace(ticket, std::move(task));
    if (queue_->tasks.begin()->first == ticket) queue_->changed.notify_one();
    return ticket;
  }

  void cancel(const TimerTicket& ticket) override {
    std::function<void()> dropped;
    {
      std::lock_guard lock(queue_->mutex);
      const auto found = queue_->tasks.find(ticket);
      if (found == queue_->tasks.end()) return;
      dropped = std::move(found->second);
      queue_->tasks.erase(found);
    }
    // The task's captures are freed here, outside the lock.
  }

 private:
  ThreadStarter start_thread_;
  std::shared_ptr<TaskQueue> queue_;
};

}  // namespace

std::shared_ptr<NoticeTimer> thread_notice_timer(ThreadStarter start_thread) {
  return std::make_shared<ThreadNoticeTimer>(std::move(start_thread));
}

ThreadStarter detached_thread_starter() {
  return [](const std::string& name, std::function<void()> body) {
    // The timer's thread only waits and hands notices to the notification service.
    constexpr std::size_t kStack = 256 * 1024;
    return platform::start_thread(name, kStack, std::move(body));
  };
}

}  // namespace tarnoveli::shell::notify
