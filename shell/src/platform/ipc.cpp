#include "platform/ipc.h"

namespace tarnoveli::platform {

Resolver::Resolver(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Resolver::answer(bool ok, const nlohmann::json& payload) const {
  if (shared_->answered.exchange(true)) return;
  shared_->sink(ok, payload);
}

Resolver::Shared::~Shared() {
  if (!answered.exchange(true) && sink) sink(false, "the command ended without an answer");
}

}  // namespace tarnoveli::platform
