// Turns at something costly (a bootstrap written ahead, the AI solver): at most a few at once for
// the whole server and for each key (an account), so that one account's burst cannot take the
// workers every other request needs. A request that finds no turn is refused at once, not queued.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnoveli::server {

class Turns : public std::enable_shared_from_this<Turns> {
 public:
  static std::shared_ptr<Turns> make(int most_running, int most_per_key) {
    return std::shared_ptr<Turns>(new Turns(most_running, most_per_key));
  }

  // A turn, held until the pointer goes; null when none is free for the server or the key.
  std::shared_ptr<void> take(const std::string& key);

 private:
  Turns(int most_running, int most_per_key)
      : most_running_(most_running), most_per_key_(most_per_key) {}

  const int most_running_, most_per_key_;
  std::mutex mutex_;
  int running_ = 0;
  std::map<std::string, int> by_key_;
};

}  // namespace tarnoveli::server
