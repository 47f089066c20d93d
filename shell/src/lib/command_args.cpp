#include "lib/command_args.h"

#include <utility>

namespace tarnoveli::shell {

namespace {

// How the JSON reader names a value it did not expect.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Failure error(std::string_view key, std::string_view command, const std::string& reason) {
  return {"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
          "`: " + reason};
}

Failure missing(std::string_view key, std::string_view command) {
  return error(key, command,
               "command " + std::string(command) + " missing required key " + std::string(key));
}

Failure wrong_type(std::string_view key, std::string_view command, const nlohmann::json& value,
                   std::string_view expected) {
  return error(key, command,
               "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

}  // namespace

Result<std::optional<std::string>> optional_text(const nlohmann::json& args, std::string_view key,
                                                 std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type(key, command, *it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const nlohmann::json& args, std::string_view key,
                                  std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end()) return missing(key, command);
  if (!it->is_string()) return wrong_type(key, command, *it, "a string");
  return it->get<std::string>();
}

Result<nlohmann::json> take_required_list(nlohmann::json& args, std::string_view key,
                                          std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end()) return missing(key, command);
  if (!it->is_array()) return wrong_type(key, command, *it, "a sequence");
  return std::exchange(*it, nullptr);
}

}  // namespace tarnoveli::shell
