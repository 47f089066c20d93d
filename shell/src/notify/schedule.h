// The reminder plan as sleeping workers: one detached thread per notice due within 14 days, woken
// once at its time; a re-sent unchanged notice is left alone, a vanished or changed one cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notify/notification_service.h"
#include "notify/notify_state.h"
#include "notify/scheduled_notice.h"

namespace tarnoveli::notify {

inline constexpr std::int64_t kScheduleHorizonMs = 1'209'600'000;  // 14 days

// Milliseconds since 1970 by the wall clock; before 1970 counts as 0.
using WallClock = std::function<std::int64_t()>;
// Sleeps once until the wall clock reaches the time (also across a suspend or a clock change).
using Sleeper = std::function<void(std::int64_t until_ms)>;
// Starts a detached thread with the name; false when it could not start.
using ThreadStarter = std::function<bool(const std::string& name, std::function<void()> body)>;

struct ScheduleEnv {
  WallClock now_ms;
  Sleeper sleep_until;
  ThreadStarter start_thread;
  std::shared_ptr<NotificationService> service;
};

// What one worker owns.
struct NoticeJob {
  std::shared_ptr<NotificationService> service;
  std::string notification_key;
  std::string title;
  std::string body;
  std::optional<std::string> lesson_id;
  std::optional<std::string> child_id;
  std::optional<std::string> lesson_date;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::int64_t fire_at_ms = 0;
};

// Replaces the plan; answers how many notices are scheduled afterwards. The new workers take the
// notices' texts over.
std::uint32_t schedule_notices(NotifyState& state, std::vector<ScheduledNotice> notices,
                               const ScheduleEnv& env);

// Cancels and forgets every scheduled notice; their workers end silently at their time.
void cancel_all(NotifyState& state);

// The worker's body: one sleep, one look at the cancel flag, then the notice.
void run_notice_job(const NoticeJob& job, const Sleeper& sleep_until);

// The thread name of a notice's worker, cut to the 15 bytes the kernel keeps.
std::string worker_thread_name(const std::string& notification_key);

// The process's real wall clock, sleeper and detached-thread starter.
WallClock system_wall_clock();
Sleeper system_sleeper();
ThreadStarter detached_thread_starter();

}  // namespace tarnoveli::notify
