// Any message a page can post, through the call reader and the argument readers the commands use:
// a call or a rejection, never a crash, and every answer can be sent back to the page as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "lib/command_args.h"
#include "notify/scheduled_notice.h"
#include "platform/ipc.h"
#include "platform/json.h"

using namespace tarnoveli::shell;
using json = platform::Json;

namespace {

// The page gets each answer as the JSON text of {"ok": ..., "value"|"error": ...}.
void answer(bool ok, const json& payload) {
  json reply{{"ok", ok}};
  reply[ok ? "value" : "error"] = payload;
  (void)reply.dump();
}

template <class T>
void check(const platform::Result<T>& read, std::string_view key, const std::string& command) {
  if (read.ok()) return;
  const std::string& message = read.failure().message;
  if (message.find("`" + std::string(key) + "`") == std::string::npos) std::abort();
  if (message.find("`" + command + "`") == std::string::npos) std::abort();
  answer(false, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = platform::read_command_call(text);
  if (!call.ok()) {
    answer(false, call.failure().message);
    return 0;
  }
  json args = call->args;  // the commands read from copies as well
  if (!args.is_object()) std::abort();
  const std::string& command = call->command;
  for (std::string_view key : {"url", "title", "body", "date", "lesson", "child"}) {
    auto optional = optional_text(args, key, command);
    check(optional, key, command);
    auto required = required_text(args, key, command);
    check(required, key, command);
    if (required.ok() && (!optional.ok() || *optional.value() != required.value())) std::abort();
  }
  auto items = take_required_list(args, "items", command);
  check(items, "items", command);
  if (!items.ok()) return 0;
  auto notices = notify::decode_notices(items.value());
  if (const auto* error = std::get_if<notify::DecodeError>(&notices)) {
    if (error->text.empty()) std::abort();
    answer(false, error->text);
    return 0;
  }
  const auto& list = std::get<std::vector<notify::ScheduledNotice>>(notices);
  if (list.size() != items->size()) std::abort();
  json keys = json::array();
  for (const auto& notice : list) keys.push_back(notice.notification_key);
  answer(true, keys);
  return 0;
}
