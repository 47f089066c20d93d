#include "notify/schedule.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>

#include "notify/notice_text.h"

namespace tarnoveli::shell::notify {

namespace {

using Entries = std::map<std::string, ScheduledEntry>;

// The held notices within the horizon in the order they fall due (by key among equal times).
// Past notices are kept here so that an entry that was already scheduled survives.
std::vector<const ScheduledNotice*> in_time_order(const HeldPlan& plan, std::int64_t horizon) {
  std::vector<const ScheduledNotice*> ordered;
  ordered.reserve(plan.notices.size());
  for (const auto& [key, notice] : plan.notices) {
    if (notice.fire_at_ms <= horizon) ordered.push_back(&notice);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return a->fire_at_ms < b->fire_at_ms; });
  return ordered;
}

// Makes the timer's tasks follow the held plan: unchanged notices are left alone, vanished or
// changed ones cancelled, new ones added.
std::uint32_t follow_plan(HeldPlan& plan, Entries& scheduled, const ScheduleEnv& env) {
  const std::int64_t now = std::max<std::int64_t>(0, env.now_ms());
  const std::int64_t horizon = now + kScheduleHorizonMs;
  const std::vector<const ScheduledNotice*> ordered = in_time_order(plan, horizon);
  bool complete = true;

  // Past notices keep the entries they have; of those still to come, the earliest up to the limit.
  std::map<std::string_view, const ScheduledNotice*> kept;
  std::size_t waiting = 0;
  for (const ScheduledNotice* notice : ordered) {
    const auto entry = scheduled.find(notice->notification_key);
    const bool unchanged =
        entry != scheduled.end() && entry->second.fingerprint == notice->fingerprint;
    // Compared, never subtracted: a time far in the past must not overflow.
    if (notice->fire_at_ms <= now && unchanged) {
      kept.emplace(notice->notification_key, notice);  // shown, or showing now
      continue;
    }
    if (notice->fire_at_ms < now) continue;
    if (waiting++ == kMaxScheduledNotices) {
      complete = false;
      break;  // in time order: the rest come later still
    }
    kept.emplace(notice->notification_key, notice);
  }
  for (auto it = scheduled.begin(); it != scheduled.end();) {
    const auto found = kept.find(it->first);
    if (found != kept.end() && found->second->fingerprint == it->second.fingerprint) {
      ++it;
      continue;
    }
    env.timer->cancel(it->second.ticket);
    it = scheduled.erase(it);
  }
  for (const auto& entry : kept) {
    const ScheduledNotice* notice = entry.second;
    if (scheduled.contains(notice->notification_key)) continue;
    NoticeJob job{env.service,       notice->notification_key, notice->title,      notice->body,
                  notice->lesson_id, notice->child_id,         notice->lesson_date};
    const auto ticket =
        env.timer->add(notice->fire_at_ms, [job = std::move(job)] { show_notice(job); });
    if (ticket) {
      scheduled.emplace(notice->notification_key, ScheduledEntry{notice->fingerprint, *ticket});
    } else {
      complete = false;
    }
  }
  plan.followed.reset();
  if (complete) {
    // The next notice to come within the horizon; until then the same notices give the same tasks.
    std::int64_t next = INT64_MAX;
    for (const auto& [key, notice] : plan.notices) {
      if (notice.fire_at_ms > horizon) next = std::min(next, notice.fire_at_ms);
    }
    plan.followed = HeldPlan::Followed{now, next - kScheduleHorizonMs};
  }
  return static_cast<std::uint32_t>(scheduled.size());
}

// Whether following the unchanged plan again now would change nothing: the clock has not gone back,
// and nothing left out or beyond the horizon could be taken.
bool still_followed(const HeldPlan& plan, const ScheduleEnv& env) {
  if (!plan.followed) return false;
  const std::int64_t now = std::max<std::int64_t>(0, env.now_ms());
  return plan.followed->at_ms <= now && now < plan.followed->unchanged_until_ms;
}

}  // namespace

std::uint32_t schedule_notices(NotifyState& state, std::vector<ScheduledNotice> notices,
                               const ScheduleEnv& env, std::string revision) {
  HeldPlan incoming{{}, std::move(revision), std::nullopt};
  for (ScheduledNotice& notice : notices) {
    std::string key = notice.notification_key;
    incoming.notices.insert_or_assign(std::move(key), std::move(notice));
  }
  return state.with_plan([&](HeldPlan& plan, Entries& scheduled) {
    plan = std::move(incoming);
    return follow_plan(plan, scheduled, env);
  });
}

std::optional<std::uint32_t> schedule_changes(NotifyState& state, PlanChanges changes,
                                              const ScheduleEnv& env) {
  return state.with_plan([&](HeldPlan& plan, Entries& scheduled) -> std::optional<std::uint32_t> {
    if (plan.revision.empty() || plan.revision != changes.base) return std::nullopt;
    const bool unchanged = changes.changed.empty() && changes.removed.empty();
    plan.revision = std::move(changes.revision);
    // An unchanged plan re-sent every sync turn costs the window thread nothing to speak of.
    if (unchanged && still_followed(plan, env)) return static_cast<std::uint32_t>(scheduled.size());
    for (const std::string& key : changes.removed) plan.notices.erase(key);
    for (ScheduledNotice& notice : changes.changed) {
      std::string key = notice.notification_key;
      plan.notices.insert_or_assign(std::move(key), std::move(notice));
    }
    return follow_plan(plan, scheduled, env);
  });
}

void cancel_all(NotifyState& state, NoticeTimer& timer) {
  state.with_plan([&](HeldPlan& plan, Entries& scheduled) {
    for (const auto& [key, entry] : scheduled) timer.cancel(entry.ticket);
    scheduled.clear();
    plan = {};
  });
}

void show_notice(const NoticeJob& job) {
  platform::Notification notification;
  notification.id = notification_id(job.notification_key);
  notification.title = job.title;
  notification.body = job.body;
  notification.extras["tv_key"] = job.notification_key;
  if (job.lesson_date) notification.extras["date"] = *job.lesson_date;
  if (job.lesson_id) notification.extras["lesson"] = *job.lesson_id;
  if (job.child_id) notification.extras["child"] = *job.child_id;
  job.service->show(notification, {});  // a notice that cannot be shown is dropped
}

WallClock system_wall_clock() {
  return [] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return std::max<std::int64_t>(0, ms);
  };
}

}  // namespace tarnoveli::shell::notify
