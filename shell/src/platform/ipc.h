// One command call from a page, as the framework layer hands it to a handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnoveli::platform {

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
  using Sink = std::function<void(bool ok, const nlohmann::json& payload)>;

  explicit Resolver(Sink sink);
  void resolve(const nlohmann::json& value) const { answer(true, value); }
  void reject(const std::string& text) const { answer(false, text); }

 private:
  struct Shared {
    Sink sink;
    std::atomic<bool> answered{false};
    ~Shared();
  };
  void answer(bool ok, const nlohmann::json& payload) const;
  std::shared_ptr<Shared> shared_;
};

struct Invoke {
  std::string command;
  nlohmann::json args;       // always an object
  std::string window_label;  // of the calling web view's window
  AppHandle* app = nullptr;
  Resolver resolver;
  std::vector<CommandScope> scopes;  // of the permission grants that admitted the call
};

// Reads a call's JSON text as the DOM reader would, except that an object repeating a key is
// refused (the DOM keeps the last value silently). Empty on malformed text or a repeated key.
std::optional<nlohmann::json> parse_without_repeated_keys(std::string_view text);

// True when the handler took the call (and will answer it through the resolver).
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace tarnoveli::platform
