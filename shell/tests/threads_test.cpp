// The worker of bounded size: calls that come faster than they end wait their turn on at most its
// threads, instead of a thread each, and every task still runs.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tarnoveli::shell::platform {
namespace {

TEST(Worker, RunsEveryTaskOnAtMostItsThreads) {
  constexpr int kTasks = 12;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most_at_once = 0;
  bool released = false;
  std::vector<int> started;
  Worker worker("test-worker", 2);
  for (int i = 0; i < kTasks; ++i) {
    worker.post([&, i] {
      std::unique_lock lock(mutex);
      started.push_back(i);
      most_at_once = std::max(most_at_once, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      --running;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return running == 2; });
  EXPECT_EQ(started.size(), 2u) << "the other calls wait for a thread of the two";
  released = true;
  changed.notify_all();
  changed.wait(lock, [&] { return started.size() == std::size_t{kTasks} && running == 0; });
  EXPECT_EQ(most_at_once, 2);
}

}  // namespace
}  // namespace tarnoveli::shell::platform
