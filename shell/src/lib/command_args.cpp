/*
 * Reads typed values out of a command's JSON argument object. Each reader looks the key up once
 * and turns a miss or a wrong kind into an invalid failure built by error below, so every message
 * starts with the same prefix.
 */
#include "lib/command_args.h"

#include <utility>

#include "platform/json.h"

namespace tarnoveli::shell {

namespace {

Failure error(std::string_view key, std::string_view command, const std::string& reason) {
  return Failure::invalid("invalid args `" + std::string(key) + "` for command `" +
                          std::string(command) + "`: " + reason);
}

Failure missing(std::string_view key, std::string_view command) {
  // For key url of command download_ota_apk this gives: invalid args `url` for command
  // `download_ota_apk`: command download_ota_apk missing required key url.
  return error(key, command,
               "command " + std::string(command) + " missing required key " + std::string(key));
}

Failure wrong_type(std::string_view key, std::string_view command, const platform::Json& value,
                   std::string_view expected) {
  return error(key, command, platform::invalid_type_text(value, expected));
}

}  // namespace

Result<std::optional<std::string>> optional_text(const platform::Json& args, std::string_view key,
                                                 std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type(key, command, *it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const platform::Json& args, std::string_view key,
                                  std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end()) return missing(key, command);
  if (!it->is_string()) return wrong_type(key, command, *it, "a string");
  return it->get<std::string>();
}

Result<platform::Json> take_required_list(platform::Json& args, std::string_view key,
                                          std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end()) return missing(key, command);
  if (!it->is_array()) return wrong_type(key, command, *it, "a sequence");
  // The array is swapped out and null is left in its place, so a second take of the same key finds
  // null and fails as the wrong type.
  return std::exchange(*it, nullptr);
}

}  // namespace tarnoveli::shell
