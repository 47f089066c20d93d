// tarnoveli-server: parses the settings, serves, and stops cleanly on SIGTERM or SIGINT.
#include <malloc.h>
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "app.hpp"
#include "core/report.hpp"
#include "notifications/operator_command.hpp"

using namespace tarnoveli::server;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == notifications::operator_command_name) {
    return notifications::run_operator_command({args.begin() + 1, args.end()},
                                               process_environment(), std::cout, std::cerr);
  }
  auto parsed = parse_args(args, process_environment());
  if (!parsed.ok()) {
    report("settings", parsed.failure().message);
    return 2;
  }
  if (parsed->help) {
    std::cout << help_text() << "\n" << notifications::operator_command_help();
    return 0;
  }

  // The signals go to one waiting thread only; every thread started later inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Answers of a few hundred KB (a sync page) stay in the heap, so the next request reuses memory
  // already mapped; larger blocks (big pushes and exports, password hashing) are mapped and go back
  // to the kernel when freed. Free memory above a few MB at a heap's top is returned too. Two
  // arenas for all the workers: each arena keeps the free memory of its busiest moment, so with
  // eight the family load's resident memory rose by about 8 MB in 20 s, with two by 3 to 5 MB, at
  // the same throughput within the bench's noise.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  mallopt(M_ARENA_MAX, 2);

  auto app = App::create(parsed->config);
  if (!app.ok()) {
    report("start", app.failure().message);
    return 1;
  }
  std::thread waiter([&stop_signals, &app] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    app.value()->stop();
  });

  Status served = app.value()->run([](const std::string& url) {
    std::cout << "tarnoveli-server listening on " << url << std::endl;
  });
  if (!served.ok()) {
    report("serving", served.failure().message);
    // Wake the waiter so the process can end.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 1;
  }
  waiter.join();
  return 0;
}
