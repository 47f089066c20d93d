// The real timer thread against concurrent re-scheduling and cancelling: run under the thread
// sanitizer, which reports any access to shared state that is not ordered by the locks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "notify/schedule.h"
#include "notify_fakes.h"

namespace tarnoveli::shell::notify {
namespace {

// Counts live threads so the test can wait until the timer's has ended.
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

TEST(NotifyThreads, ScheduleCancelAndTheTimerThreadShareNothingUnguarded) {
  auto service = std::make_shared<testing::RecordingService>();
  auto state = std::make_shared<NotifyState>();
  LiveWorkers workers;
  const WallClock wall = system_wall_clock();
  // Notices a few milliseconds ahead: the timer shows them while the plan is being replaced.
  ScheduleEnv env{wall, thread_notice_timer(workers.starter()), service};
  NoticeTimer& timer = *env.timer;

  auto plan = [&](int round) {
    std::vector<ScheduledNotice> notices;
    for (int i = 0; i < 20; ++i) {
      ScheduledNotice n;
      n.notification_key = "k" + std::to_string(i);
      n.title = "t";
      n.body = "b";
      n.fire_at_ms = wall() + i % 4;
      n.fingerprint = std::to_string((round + i) % 3);  // about a third change on every round
      notices.push_back(std::move(n));
    }
    return notices;
  };

  std::thread scheduler([&] {
    for (int round = 0; round < 60; ++round) schedule_notices(*state, plan(round), env);
  });
  std::thread canceller([&] {
    for (int round = 0; round < 60; ++round) {
      cancel_all(*state, timer);
      std::this_thread::yield();
    }
  });
  scheduler.join();
  canceller.join();
  cancel_all(*state, timer);
  EXPECT_EQ(state->with_scheduled([](auto& scheduled) { return scheduled.size(); }), 0u);
  env.timer.reset();  // its thread ends with it
  workers.wait_until_all_ended();
}

}  // namespace
}  // namespace tarnoveli::shell::notify
