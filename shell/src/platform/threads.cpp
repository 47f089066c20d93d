#include "platform/threads.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarnoveli::shell::platform {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* run_started_thread(void* raw) {
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

// The network work of a command (a download, an update check) needs little stack of its own.
constexpr std::size_t kWorkerStack = 512 * 1024;

}  // namespace

bool start_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &run_started_thread, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  static_cast<void>(start.release());  // the thread owns it now
  return true;
}

struct Worker::Shared {
  std::mutex mutex;
  std::condition_variable waiting;
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
};

Worker::Worker(std::string name, std::size_t most_threads)
    : name_(std::move(name)), most_threads_(most_threads), shared_(std::make_shared<Shared>()) {}

void Worker::post(std::function<void()> task) {
  std::unique_lock lock(shared_->mutex);
  shared_->tasks.push_back(std::move(task));
  if (shared_->idle > 0) {
    shared_->waiting.notify_one();
    return;
  }
  if (shared_->threads >= most_threads_) return;  // a busy thread takes it next
  const bool started = start_thread(name_, kWorkerStack, [shared = shared_] {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      ++shared->idle;
      shared->waiting.wait(lock, [&] { return !shared->tasks.empty(); });
      --shared->idle;
      std::function<void()> next = std::move(shared->tasks.front());
      shared->tasks.pop_front();
      lock.unlock();
      next();
      next = nullptr;  // its captures go before the lock is taken again
      lock.lock();
    }
  });
  if (started) {
    ++shared_->threads;
  } else if (shared_->threads == 0) {
    shared_->tasks.clear();  // no thread will ever run them
  }
}

}  // namespace tarnoveli::shell::platform
