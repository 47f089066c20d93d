// The workers shared out between callers: at most `share` requests of one party (an account, or
// the client's address before it signs in) run at once; its others wait in the party's own queue,
// in order, and one goes to the workers each time one of the party's own ends. So a heavy
// account's next request queues behind every other family's request instead of ahead of it, and
// one account can never hold every worker.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnoveli::server::http {

class FairShare {
 public:
  // A quarter of the workers for each party, and fewer than the cores the server may run on, so
  // that one account's work never takes every core and another family's request finds one free;
  // two at least: one long request of an account (a solve, an export) leaves room for its own
  // short ones.
  static int share_of(int workers, int cores);

  FairShare(boost::asio::thread_pool& workers, int share) : workers_(workers), share_(share) {}

  // Runs `job` on a worker now, or once a running job of the party has ended.
  void post(const std::string& party, std::function<void()> job);

 private:
  void start(const std::string& party, std::function<void()> job);
  void finished(const std::string& party);

  struct Party {
    int running = 0;
    std::deque<std::function<void()>> waiting;
  };

  boost::asio::thread_pool& workers_;
  const int share_;
  std::mutex mutex_;
  std::unordered_map<std::string, Party> parties_;  // only those with a job running
};

}  // namespace tarnoveli::server::http
