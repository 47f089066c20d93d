/*
 * Picks the API base address for the web UI. resolve_api_base takes TARNOVELI_API_BASE when it is
 * set, non-empty and valid UTF-8, otherwise a non-empty override, otherwise the compiled-in
 * default. get_api_base chains api_base_override over the argument list into that choice and wraps
 * the result as {"api_base": ...}. process_api_base_sources binds the real environment and
 * arguments, so other sources can be passed in.
 */
#include "lib/api_base.h"

#include <cstdlib>

#include "lib/compiled_config.h"
#include "platform/json.h"
#include "platform/plugins.h"
#include "platform/text.h"

namespace tarnoveli::shell {

namespace {
constexpr std::string_view kOption = "--api-base=";
}  // namespace

ApiBaseSources process_api_base_sources() {
  return {[](const char* name) -> std::optional<std::string> {
            // A null from std::getenv means the variable is unset and becomes nullopt;
            // set-but-empty stays an empty string and is rejected later by resolve_api_base.
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
          },
          platform::process_arguments, kCompiledConfig.default_api_base};
}

std::optional<std::string> api_base_override(const std::vector<std::string>& arguments) {
  for (const std::string& arg : arguments) {
    // Text comparison only: an argument that is not valid UTF-8 can never be the option.
    if (arg.rfind(kOption, 0) == 0 && platform::is_utf8(arg)) {
      return arg.substr(kOption.size());
    }
  }
  return std::nullopt;
}

std::string resolve_api_base(const std::optional<std::string>& override_value,
                             const ApiBaseSources& sources) {
  if (const auto env = sources.getenv("TARNOVELI_API_BASE");
      env && !env->empty() && platform::is_utf8(*env)) {
    return *env;
  }
  if (override_value && !override_value->empty()) return *override_value;
  return std::string(sources.default_api_base);
}

platform::Json serialize_api_base_info(const std::string& api_base) {
  return {{"api_base", api_base}};
}

platform::Json get_api_base(const ApiBaseSources& sources) {
  return serialize_api_base_info(resolve_api_base(api_base_override(sources.arguments()), sources));
}

}  // namespace tarnoveli::shell
