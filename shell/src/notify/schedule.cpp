#include "notify/schedule.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "notify/notice_text.h"

namespace tarnoveli::shell::notify {

namespace {

// The notices within the horizon, one per key (a later one replacing an earlier one), in the order
// they fall due. Past notices are kept here so that an entry that was already scheduled survives.
std::vector<ScheduledNotice*> in_time_order(std::vector<ScheduledNotice>& notices,
                                            std::int64_t horizon) {
  std::map<std::string, ScheduledNotice*> by_key;
  for (ScheduledNotice& notice : notices) {
    if (notice.fire_at_ms <= horizon) by_key[notice.notification_key] = &notice;
  }
  std::vector<ScheduledNotice*> ordered;
  ordered.reserve(by_key.size());
  for (const auto& [key, notice] : by_key) ordered.push_back(notice);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return a->fire_at_ms < b->fire_at_ms; });
  return ordered;
}

}  // namespace

std::uint32_t schedule_notices(NotifyState& state, std::vector<ScheduledNotice> notices,
                               const ScheduleEnv& env) {
  const std::int64_t now = std::max<std::int64_t>(0, env.now_ms());
  const std::vector<ScheduledNotice*> ordered = in_time_order(notices, now + kScheduleHorizonMs);

  return state.with_scheduled([&](std::map<std::string, ScheduledEntry>& scheduled) {
    // Past notices keep the entries they have; of those still to come, the earliest up to the
    // limit.
    std::map<std::string, ScheduledNotice*> kept;
    std::size_t waiting = 0;
    for (ScheduledNotice* notice : ordered) {
      const auto entry = scheduled.find(notice->notification_key);
      const bool unchanged =
          entry != scheduled.end() && entry->second.fingerprint == notice->fingerprint;
      // Compared, never subtracted: a time far in the past must not overflow.
      if (notice->fire_at_ms <= now && unchanged) {
        kept.emplace(notice->notification_key, notice);  // shown, or showing now
        continue;
      }
      if (notice->fire_at_ms < now) continue;
      if (waiting++ == kMaxScheduledNotices) break;  // in time order: the rest come later still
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
    for (const auto& [key, notice] : kept) {
      if (scheduled.contains(key)) continue;
      NoticeJob job{env.service,
                    key,
                    std::move(notice->title),
                    std::move(notice->body),
                    std::move(notice->lesson_id),
                    std::move(notice->child_id),
                    std::move(notice->lesson_date)};
      const auto ticket =
          env.timer->add(notice->fire_at_ms, [job = std::move(job)] { show_notice(job); });
      if (ticket) scheduled.emplace(key, ScheduledEntry{std::move(notice->fingerprint), *ticket});
    }
    return static_cast<std::uint32_t>(scheduled.size());
  });
}

void cancel_all(NotifyState& state, NoticeTimer& timer) {
  state.with_scheduled([&](std::map<std::string, ScheduledEntry>& scheduled) {
    for (const auto& [key, entry] : scheduled) timer.cancel(entry.ticket);
    scheduled.clear();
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
