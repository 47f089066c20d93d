#include "core/turns.hpp"

namespace tarnoveli::server {

std::shared_ptr<void> Turns::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto mine = by_key_.try_emplace(key, 0).first;
  if (running_ >= most_running_ || mine->second >= most_per_key_) {
    if (mine->second == 0) by_key_.erase(mine);
    return nullptr;
  }
  ++running_;
  ++mine->second;
  // Not null, so that a turn tests true; the deleter only gives it back.
  return std::shared_ptr<void>(this, [self = shared_from_this(), key](void*) {
    std::lock_guard lock(self->mutex_);
    --self->running_;
    if (--self->by_key_[key] == 0) self->by_key_.erase(key);
  });
}

}  // namespace tarnoveli::server
