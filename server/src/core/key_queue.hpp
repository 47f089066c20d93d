// One holder at a time for each key (an account), the others waiting in line in this process: work
// that a database lock would serialise anyway waits here, on a thread, rather than on a pooled
// connection inside the database, where every commit would wake all the waiters at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnoveli::server {

class KeyQueue {
 public:
  // The key's turn, held until the pointer goes.
  std::shared_ptr<void> wait_for(const std::string& key);

 private:
  struct Line {
    std::mutex turn;
    int waiting = 0;  // holder included; the line goes with its last one
  };
  void leave(std::map<std::string, Line>::iterator line);

  std::mutex mutex_;
  std::map<std::string, Line> lines_;
};

}  // namespace tarnoveli::server
