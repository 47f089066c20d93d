// The reminder plan as tasks of one timer: the earliest 2,000 notices to come within 14 days, each
// run once at its time; a re-sent unchanged notice is left alone, a vanished or changed one
// cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notify/notice_timer.h"
#include "notify/notify_state.h"
#include "notify/scheduled_notice.h"
#include "platform/notification_service.h"

namespace tarnoveli::shell::notify {

inline constexpr std::int64_t kScheduleHorizonMs = 1'209'600'000;  // 14 days
// Notices waiting at most: a larger plan keeps its earliest, and the later ones come in as those
// pass.
inline constexpr std::size_t kMaxScheduledNotices = 2000;

// Milliseconds since 1970 by the wall clock; before 1970 counts as 0.
using WallClock = std::function<std::int64_t()>;

struct ScheduleEnv {
  WallClock now_ms;
  std::shared_ptr<NoticeTimer> timer;
  std::shared_ptr<platform::NotificationService> service;
};

// What the timer task of one notice owns.
struct NoticeJob {
  std::shared_ptr<platform::NotificationService> service;
  std::string notification_key;
  std::string title;
  std::string body;
  std::optional<std::string> lesson_id;
  std::optional<std::string> child_id;
  std::optional<std::string> lesson_date;
};

// Replaces the held plan with the plan sent whole (a later notice replacing an earlier one of the
// same key) and names it `revision` (empty: no change list applies to it); answers how many
// notices are scheduled afterwards.
std::uint32_t schedule_notices(NotifyState& state, std::vector<ScheduledNotice> notices,
                               const ScheduleEnv& env, std::string revision = {});

// Applies a change list to the held plan and schedules from it as if the changed plan had been
// sent whole. Answers nothing, and changes nothing, when the held plan is not the revision the
// changes were made against: the page then sends its plan whole.
std::optional<std::uint32_t> schedule_changes(NotifyState& state, PlanChanges changes,
                                              const ScheduleEnv& env);

// Cancels and forgets every scheduled notice, none of them is shown, and the held plan.
void cancel_all(NotifyState& state, NoticeTimer& timer);

// A task's body at its time: the notice, with its key and route in the extras.
void show_notice(const NoticeJob& job);

// The process's real wall clock.
WallClock system_wall_clock();

}  // namespace tarnoveli::shell::notify
