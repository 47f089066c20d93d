#include "platform/ipc.h"

#include <set>
#include <vector>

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

std::optional<nlohmann::json> parse_without_repeated_keys(std::string_view text) {
  std::vector<std::set<std::string, std::less<>>> open_objects;
  bool repeated = false;
  // The callback sees each key as it is read, before the DOM would overwrite the earlier value.
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          repeated = true;
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

}  // namespace tarnoveli::platform
