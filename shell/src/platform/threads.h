// The shell's threads, started in one place: a named detached thread with a stack of a chosen size,
// and a worker of bounded size for the commands' work that waits on the network.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tarnoveli::shell::platform {

// Starts a detached thread running `body`, named `name` (the kernel keeps 15 characters); false
// when it could not start (then `body` is dropped without running).
bool start_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

// Runs tasks in the order they came, on at most `most_threads` threads started as tasks wait; the
// threads stay for the life of the process. A task that finds no thread (none could start) is
// dropped, so what it owns (a command call's answer) goes with it.
class Worker {
 public:
  Worker(std::string name, std::size_t most_threads);
  void post(std::function<void()> task);

 private:
  struct Shared;
  std::string name_;
  std::size_t most_threads_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarnoveli::shell::platform
