// Reading a command's JSON arguments by kind; an error names the key, the command and the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace tarnoveli::shell {

using platform::Failure;
using platform::Result;

// Missing or null: absent; a string: the value; anything else: an error.
Result<std::optional<std::string>> optional_text(const platform::Json& args, std::string_view key,
                                                 std::string_view command);
// A string; missing, null or another type is an error.
Result<std::string> required_text(const platform::Json& args, std::string_view key,
                                  std::string_view command);
// An array, moved out of the arguments (a reminder plan is big and read once); missing or another
// type is an error.
Result<platform::Json> take_required_list(platform::Json& args, std::string_view key,
                                          std::string_view command);

}  // namespace tarnoveli::shell
