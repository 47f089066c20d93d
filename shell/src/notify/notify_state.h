// The shell's shared notification state: one value for the life of the process, managed by the
// framework and lent to the notification commands, the tap listener and nothing else. Its two locks
// are independent and never held together.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "notify/notice_timer.h"
#include "notify/scheduled_notice.h"
#include "platform/json.h"

namespace tarnoveli::shell::notify {

// The lesson a tapped notice points at.
struct NotificationRoute {
  std::optional<std::string> date;
  std::optional<std::string> lesson;
  std::optional<std::string> child;
  bool operator==(const NotificationRoute&) const = default;
};

// {date, lesson, child} in that order, absent fields left out; {} when none.
platform::Json serialize_notification_route(const NotificationRoute& route);

// One notice on the timer: the fingerprint it was scheduled with and the ticket that cancels it.
struct ScheduledEntry {
  std::string fingerprint;
  TimerTicket ticket;
};

// The reminder plan as the page last gave it, one notice per key, and the revision the page named
// it by: a change list from the page applies only to the revision it was made against.
struct HeldPlan {
  std::map<std::string, ScheduledNotice> notices;
  std::string revision;  // empty: no change list applies, the page must send its plan whole
  // When the timer's tasks were last made to follow these notices, and the first moment after
  // which following them again could change anything (a notice coming within the horizon); none
  // when something was left out that a later run may take (over the limit, refused by the timer).
  struct Followed {
    std::int64_t at_ms;
    std::int64_t unchanged_until_ms;
  };
  std::optional<Followed> followed;
};

class NotifyState {
 public:
  // A later tap replaces a route nobody took yet.
  void store_route(NotificationRoute route) {
    std::lock_guard lock(route_mutex_);
    pending_route_ = std::move(route);
  }
  // Only taking empties the pending route.
  std::optional<NotificationRoute> take_route() {
    std::lock_guard lock(route_mutex_);
    return std::exchange(pending_route_, std::nullopt);
  }

  // The scheduled map is only ever touched under its lock, through these; the held plan shares
  // that lock, since the map is made from it.
  template <typename F>
  auto with_scheduled(F&& body) {
    std::lock_guard lock(scheduled_mutex_);
    return body(scheduled_);
  }
  template <typename F>
  auto with_plan(F&& body) {
    std::lock_guard lock(scheduled_mutex_);
    return body(held_, scheduled_);
  }

 private:
  std::mutex route_mutex_;
  std::optional<NotificationRoute> pending_route_;
  std::mutex scheduled_mutex_;
  std::map<std::string, ScheduledEntry> scheduled_;
  HeldPlan held_;
};

}  // namespace tarnoveli::shell::notify
