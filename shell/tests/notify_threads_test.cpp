// Real detached workers against concurrent re-scheduling and cancelling: run under the thread
// sanitizer, which reports any access to shared state that is not ordered by the locks or atomics.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "notify/schedule.h"
#include "notify_fakes.h"

namespace tarnoveli::notify {
namespace {

// Counts live workers so the test can wait until all of them have ended.
struct LiveWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  int live = 0;

  ThreadStarter starter() {
    return [this, start = detached_thread_starter()](const std::string& name,
                                                     std::function<void()> body) {
      {
        std::lock_guard lock(mutex);
        ++live;
      }
      const bool started = start(name, [this, body = std::move(body)] {
        body();
        std::lock_guard lock(mutex);
        if (--live == 0) ended.notify_all();
      });
      if (!started) {
        std::lock_guard lock(mutex);
        --live;
      }
      return started;
    };
  }
  void wait_until_all_ended() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [this] { return live == 0; });
  }
};

TEST(NotifyThreads, ScheduleCancelAndWakingWorkersShareNothingUnguarded) {
  auto service = std::make_shared<testing::RecordingService>();
  auto state = std::make_shared<NotifyState>();
  LiveWorkers workers;
  std::atomic<std::int64_t> clock{1'700'000'000'000};
  // Workers "sleep" by yielding a little: they wake while the plan is being replaced.
  const ScheduleEnv env{[&clock] { return clock.load(); },
                        [](std::int64_t) { std::this_thread::yield(); }, workers.starter(),
                        service};

  auto plan = [&](int round) {
    std::vector<ScheduledNotice> notices;
    for (int i = 0; i < 20; ++i) {
      ScheduledNotice n;
      n.notification_key = "k" + std::to_string(i);
      n.title = "t";
      n.body = "b";
      n.fire_at_ms = clock.load() + i;
      n.fp = std::to_string((round + i) % 3);  // about a third change on every round
      notices.push_back(std::move(n));
    }
    return notices;
  };

  std::thread scheduler([&] {
    for (int round = 0; round < 60; ++round) schedule_notices(*state, plan(round), env);
  });
  std::thread canceller([&] {
    for (int round = 0; round < 60; ++round) {
      cancel_all(*state);
      clock.fetch_add(1);
      std::this_thread::yield();
    }
  });
  scheduler.join();
  canceller.join();
  cancel_all(*state);
  workers.wait_until_all_ended();
  EXPECT_EQ(state->with_scheduled([](auto& scheduled) { return scheduled.size(); }), 0u);
}

}  // namespace
}  // namespace tarnoveli::notify
