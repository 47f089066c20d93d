// The shell's one JSON type, as the server's: objects keep their keys in the order they were
// written (the configuration's plugin sections, a notice's extras, a route's fields).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarnoveli::shell::platform {

using Json = nlohmann::ordered_json;

// The JSON reader's words for a value of another type than expected, as the argument errors of
// commands name it: "invalid type: integer `5`, expected a string".
inline std::string invalid_type_text(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = "boolean `" + value.dump() + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case Json::value_t::string:
      found = "string " + value.dump();
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

}  // namespace tarnoveli::shell::platform
