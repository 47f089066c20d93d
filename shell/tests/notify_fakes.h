// Test doubles for the notification module: a recording notification service, a settable wall
// clock, and a thread starter that keeps each worker until the test wakes it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "notify/notification_service.h"
#include "notify/schedule.h"

namespace tarnoveli::notify::testing {

class RecordingService : public NotificationService {
 public:
  platform::Status show(const Notification& notification) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(notification);
    if (failure_) return platform::Failure{*failure_};
    return platform::done();
  }
  void add_action_listener(ActionListener listener) override {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<Notification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void act(const ActionEvent& event) {
    std::vector<ActionListener> listeners;
    {
      std::lock_guard lock(mutex_);
      listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(event);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
  std::vector<ActionListener> listeners_;
  std::optional<std::string> failure_;
};

// Workers started by the code under test wait here; wake() runs the ones whose time has come, in
// the order of their times, as a sleeper that returns at its time would.
class ParkedWorkers {
 public:
  struct Worker {
    std::string name;
    std::function<void()> body;
    std::int64_t until_ms = -1;
  };

  ScheduleEnv env(std::shared_ptr<NotificationService> service) {
    return {[this] { return now_ms; }, [this](std::int64_t until) { slept_until.push_back(until); },
            [this](const std::string& name, std::function<void()> body) {
              if (refuse_threads) return false;
              workers.push_back({name, std::move(body)});
              return true;
            },
            std::move(service)};
  }

  // Runs every parked worker (each sleeps in the fake sleeper, then decides).
  void wake_all() {
    auto parked = std::exchange(workers, {});
    for (auto& worker : parked) worker.body();
  }

  std::int64_t now_ms = 1'700'000'000'000;
  bool refuse_threads = false;
  std::vector<Worker> workers;
  std::vector<std::int64_t> slept_until;
};

}  // namespace tarnoveli::notify::testing
