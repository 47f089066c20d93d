// Test doubles for the notification module: a recording notification service, a settable wall
// clock, and a timer whose tasks run only when the test moves that clock on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notify/notice_timer.h"
#include "notify/schedule.h"
#include "platform/notification_service.h"

namespace tarnoveli::shell::notify::testing {

// Answers each show at once, or, while held, only when the test releases it (a hung service).
class RecordingService : public platform::NotificationService {
 public:
  void show(const platform::Notification& notification, platform::ShowDone done) override {
    platform::Status status = platform::done();
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(notification);
      if (failure_) status = platform::Failure::unavailable(*failure_);
      if (held_) {
        waiting_.emplace_back(std::move(done), std::move(status));
        return;
      }
    }
    if (done) done(status);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Answers every held show, in order, and answers later ones at once again.
  void release() {
    std::vector<std::pair<platform::ShowDone, platform::Status>> waiting;
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      waiting.swap(waiting_);
    }
    for (auto& [done, status] : waiting) {
      if (done) done(status);
    }
  }
  void add_action_listener(platform::ActionListener listener) override {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<platform::Notification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void act(const platform::ActionEvent& event) {
    std::vector<platform::ActionListener> listeners;
    {
      std::lock_guard lock(mutex_);
      listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(event);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::Notification> shown_;
  std::vector<platform::ActionListener> listeners_;
  std::optional<std::string> failure_;
  bool held_ = false;
  std::vector<std::pair<platform::ShowDone, platform::Status>> waiting_;
};

// Tasks added by the code under test wait here until the test moves the clock on; then those whose
// time has come run in the order of their times, as the timer's thread would run them.
class ManualTimer : public NoticeTimer {
 public:
  std::optional<TimerTicket> add(std::int64_t due_ms, std::function<void()> task) override {
    if (refuse) return std::nullopt;
    const TimerTicket ticket{due_ms, ++last_seq_};
    tasks.emplace(ticket, std::move(task));
    return ticket;
  }
  void cancel(const TimerTicket& ticket) override { tasks.erase(ticket); }

  void run_until(std::int64_t now_ms) {
    while (!tasks.empty() && tasks.begin()->first.due_ms <= now_ms) {
      auto task = std::move(tasks.begin()->second);
      tasks.erase(tasks.begin());
      task();
    }
  }

  std::map<TimerTicket, std::function<void()>> tasks;
  bool refuse = false;

 private:
  std::uint64_t last_seq_ = 0;
};

// A settable wall clock and the manual timer, as the schedule's environment.
struct ManualSchedule {
  ScheduleEnv env(std::shared_ptr<platform::NotificationService> service) {
    return {[this] { return now_ms; }, timer, std::move(service)};
  }
  // Moves the clock on and runs what fell due.
  void advance(std::int64_t ms) {
    now_ms += ms;
    timer->run_until(now_ms);
  }

  std::int64_t now_ms = 1'700'000'000'000;
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
};

}  // namespace tarnoveli::shell::notify::testing
