/*
 * Caps how many jobs of one party run on the shared pool at once. post either starts a job or
 * queues it under the lock, and each job that ends hands the party's next queued job straight to
 * the pool.
 */
#include "http/fair_share.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

namespace tarnoveli::server::http {

int FairShare::share_of(int workers, int cores) {
  // For 16 workers on 8 cores: min(4, 7) = 4; for 4 workers on 2 cores: min(1, 1) = 1, raised to
  // 2.
  return std::max(2, std::min(workers / 4, cores - 1));
}

void FairShare::post(const std::string& party, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    Party& own = parties_[party];
    if (own.running >= share_) {
      own.waiting.push_back(std::move(job));
      return;
    }
    ++own.running;
  }
  start(party, std::move(job));
}

void FairShare::start(const std::string& party, std::function<void()> job) {
  boost::asio::post(workers_, [this, party, job = std::move(job)] {
    // The party's next job goes to the workers even when this one throws.
    struct Ending {
      FairShare& share;
      const std::string& party;
      ~Ending() { share.finished(party); }
    } ending{*this, party};
    job();
  });
}

void FairShare::finished(const std::string& party) {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    auto own = parties_.find(party);
    if (own->second.waiting.empty()) {
      if (--own->second.running == 0) parties_.erase(own);
      return;
    }
    next = std::move(own->second.waiting.front());
    own->second.waiting.pop_front();
  }
  start(party, std::move(next));
}

}  // namespace tarnoveli::server::http
