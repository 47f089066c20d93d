#include "notify/schedule.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>

#include "notify/notice_text.h"

namespace tarnoveli::notify {

std::uint32_t schedule_notices(NotifyState& state, std::vector<ScheduledNotice> notices,
                               const ScheduleEnv& env) {
  const std::int64_t horizon = std::max<std::int64_t>(0, env.now_ms()) + kScheduleHorizonMs;
  // A later notice with the same key replaces an earlier one; past notices are kept here so that
  // an entry that already has a worker survives.
  std::map<std::string, ScheduledNotice*> incoming;
  for (ScheduledNotice& notice : notices) {
    if (notice.fire_at_ms > horizon) continue;
    incoming[notice.notification_key] = &notice;
  }

  return state.with_scheduled([&](std::map<std::string, ScheduledEntry>& scheduled) {
    for (auto it = scheduled.begin(); it != scheduled.end();) {
      const auto found = incoming.find(it->first);
      if (found != incoming.end() && found->second->fp == it->second.fp) {
        ++it;
        continue;
      }
      it->second.cancelled->store(true);
      it = scheduled.erase(it);
    }
    for (const auto& [key, notice] : incoming) {
      if (scheduled.contains(key)) continue;
      // Compared before any subtraction: a time far in the past must not overflow.
      if (notice->fire_at_ms < std::max<std::int64_t>(0, env.now_ms())) continue;
      auto cancelled = std::make_shared<std::atomic<bool>>(false);
      NoticeJob job{env.service,
                    key,
                    std::move(notice->title),
                    std::move(notice->body),
                    std::move(notice->lesson_id),
                    std::move(notice->child_id),
                    std::move(notice->lesson_date),
                    cancelled,
                    notice->fire_at_ms};
      const bool started = env.start_thread(
          worker_thread_name(key),
          [job = std::move(job), sleep = env.sleep_until] { run_notice_job(job, sleep); });
      if (started)
        scheduled.emplace(key, ScheduledEntry{std::move(notice->fp), std::move(cancelled)});
    }
    return static_cast<std::uint32_t>(scheduled.size());
  });
}

void cancel_all(NotifyState& state) {
  auto taken = state.with_scheduled([](std::map<std::string, ScheduledEntry>& scheduled) {
    return std::exchange(scheduled, {});
  });
  for (auto& [key, entry] : taken) entry.cancelled->store(true);
}

void run_notice_job(const NoticeJob& job, const Sleeper& sleep_until) {
  sleep_until(job.fire_at_ms);
  if (job.cancelled->load()) return;
  Notification notification;
  notification.id = notification_id(job.notification_key);
  notification.title = markup_escape(job.title);
  notification.body = markup_escape(job.body);
  notification.extras["tv_key"] = job.notification_key;
  if (job.lesson_date) notification.extras["date"] = *job.lesson_date;
  if (job.lesson_id) notification.extras["lesson"] = *job.lesson_id;
  if (job.child_id) notification.extras["child"] = *job.child_id;
  (void)job.service->show(notification);  // a notice that cannot be shown is dropped
}

std::string worker_thread_name(const std::string& notification_key) {
  return ("notify-" + std::to_string(notification_id(notification_key))).substr(0, 15);
}

WallClock system_wall_clock() {
  return [] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return std::max<std::int64_t>(0, ms);
  };
}

Sleeper system_sleeper() {
  // An absolute wall-clock sleep: the monotonic clock stops while the machine is suspended.
  return [](std::int64_t until_ms) {
    timespec until{static_cast<time_t>(until_ms / 1000),
                   static_cast<long>(until_ms % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  };
}

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* run_started_thread(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

ThreadStarter detached_thread_starter() {
  return [](const std::string& name, std::function<void()> body) {
    constexpr std::size_t kWorkerStack = 64 * 1024;  // a worker only sleeps and shows one notice
    auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &run_started_thread, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    start.release();  // the thread owns it now
    return true;
  };
}

}  // namespace tarnoveli::notify
