/*
 * Answers a page's command call exactly once and turns the JSON text of calls and replies into
 * values and back. Copies of a Resolver share one state: the first copy to answer reaches the
 * sink, and if none does, the last copy dropped rejects the call. Incoming text goes through
 * parse_without_repeated_keys, and read_command_call then checks its shape. Replies are wrapped by
 * bridge_reply_text and printed by json_text.
 */
#include "platform/ipc.h"

#include <set>
#include <vector>

#include "platform/json.h"

namespace tarnoveli::shell::platform {

Resolver::Resolver(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Resolver::answer(bool ok, const Json& payload) const {
  // exchange reads and sets the flag in one step, so of two threads answering at once only the one
  // that saw false calls the sink.
  if (shared_->answered.exchange(true)) return;
  shared_->sink(ok, payload);
}

Resolver::Shared::~Shared() {
  // Runs when the last Resolver copy goes, so a call no handler answered still settles the page's
  // promise, unless the sink is empty.
  if (!answered.exchange(true) && sink) sink(false, "the command ended without an answer");
}

std::optional<Json> parse_without_repeated_keys(std::string_view text) {
  // One key set per object now open, the innermost last; arrays push none, so a key is always
  // checked against its own object. {"a":{"x":1},"b":{"x":2}} passes, {"x":1,"x":2} does not.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  bool repeated = false;
  bool too_deep = false;
  // The callback sees each key as it is read, before the DOM would overwrite the earlier value.
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // A container opened at this depth would be the next level down; it is not kept.
        if (depth >= kMaxCallDepth) {
          too_deep = true;
          // Returning false only drops this container from its parent, so the flag is what refuses
          // the whole text.
          return false;
        }
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          repeated = true;
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded() || repeated || too_deep) return std::nullopt;
  return value;
}

std::string json_text(const Json& value) {
  // Compact output with non-ASCII kept as UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string bridge_reply_text(bool ok, const Json& payload) {
  Json answer{{"ok", ok}};
  // For example, ok false and payload "bad" give {"ok":false,"error":"bad"}; the ordered type
  // keeps "ok" first.
  answer[ok ? "value" : "error"] = payload;
  return json_text(answer);
}

Result<CommandCall> read_command_call(std::string_view text) {
  std::optional<Json> message = parse_without_repeated_keys(text);
  if (!message || !message->is_object()) return Failure::invalid("invalid command call");
  const auto command = message->find("cmd");
  if (command == message->end() || !command->is_string())
    return Failure::invalid("invalid command call");
  // Absent arguments become an empty object, so handlers never see null.
  CommandCall call{command->get<std::string>(), Json::object()};
  if (const auto args = message->find("args"); args != message->end()) {
    if (!args->is_object())
      return Failure::invalid("invalid command call: the arguments must be an object");
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace tarnoveli::shell::platform
