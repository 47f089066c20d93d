// Reading a command's JSON arguments by kind; an error names the key, the command and the reason.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnoveli::shell {

struct ArgError {
  std::string text;
};

template <typename T>
using ArgResult = std::variant<T, ArgError>;

// Missing or null: absent; a string: the value; anything else: an error.
ArgResult<std::optional<std::string>> optional_text(const nlohmann::json& args,
                                                    std::string_view key, std::string_view command);
// A string; missing, null or another type is an error.
ArgResult<std::string> required_text(const nlohmann::json& args, std::string_view key,
                                     std::string_view command);
// An array; missing or another type is an error.
ArgResult<nlohmann::json> required_list(const nlohmann::json& args, std::string_view key,
                                        std::string_view command);

}  // namespace tarnoveli::shell
