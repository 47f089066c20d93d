// One command call from a page, as the framework layer hands it to a handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace tarnoveli::shell::platform {

class AppHandle;

// The values a permission grant hands to its command: glob patterns allowed and denied.
struct CommandScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Answers a call exactly once, from any thread; later answers are ignored. A call dropped without
// an answer is rejected so that the page's promise never hangs.
class Resolver {
 public:
  // ok: `payload` is the reply value; not ok: `payload` is the rejection (a JSON string).
  using Sink = std::function<void(bool ok, const Json& payload)>;

  explicit Resolver(Sink sink);
  void resolve(const Json& value) const { answer(true, value); }
  void reject(const std::string& text) const { answer(false, text); }

 private:
  struct Shared {
    Sink sink;
    std::atomic<bool> answered{false};
    ~Shared();
  };
  void answer(bool ok, const Json& payload) const;
  std::shared_ptr<Shared> shared_;
};

struct Invoke {
  std::string command;
  Json args;                 // always an object
  std::string window_label;  // of the calling web view's window
  AppHandle* app = nullptr;
  Resolver resolver;
  std::vector<CommandScope> scopes;  // of the permission grants that admitted the call
};

// No command takes arguments nested this deep; deeper text is refused before the copies and the
// printing of a value, which recurse once per level, could run out of stack.
inline constexpr int kMaxCallDepth = 64;

// Reads a call's JSON text as the DOM reader would, except that an object repeating a key is
// refused (the DOM keeps the last value silently). Empty on malformed text, a repeated key or
// nesting deeper than kMaxCallDepth.
std::optional<Json> parse_without_repeated_keys(std::string_view text);

// A call as a page sends it: {"cmd": NAME, "args": {...}}, the arguments optional.
struct CommandCall {
  std::string command;
  Json args;  // always an object
};

// The call in a page's message; the failure is the rejection the page gets.
Result<CommandCall> read_command_call(std::string_view text);

// The JSON text of a reply or an event for the page. Text that is not valid UTF-8 (a path under an
// odd home folder, a system message in a legacy locale) has its bad bytes replaced by U+FFFD
// instead of ending the thread that answers.
std::string json_text(const Json& value);

// The text a page's call is answered with: {"ok": true, "value": V} or {"ok": false, "error": E},
// which the page script turns into its promise's value or rejection.
std::string bridge_reply_text(bool ok, const Json& payload);

// True when the handler took the call (and will answer it through the resolver).
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace tarnoveli::shell::platform
