#include "core/key_queue.hpp"

namespace tarnoveli::server {

std::shared_ptr<void> KeyQueue::wait_for(const std::string& key) {
  std::map<std::string, Line>::iterator line;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    line = lines_.try_emplace(key).first;  // a map's entries stay where they are
    ++line->second.waiting;
  }
  line->second.turn.lock();
  // Not null, so that a turn tests true.
  return std::shared_ptr<void>(this, [this, line](void*) { leave(line); });
}

void KeyQueue::leave(std::map<std::string, Line>::iterator line) {
  line->second.turn.unlock();
  std::lock_guard<std::mutex> hold(mutex_);
  if (--line->second.waiting == 0) lines_.erase(line);
}

}  // namespace tarnoveli::server
