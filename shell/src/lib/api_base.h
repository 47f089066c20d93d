#include "platform/json.h"
// Which API base the web UI inside the shell uses: the environment, then the command line, then
// the built-in default. Sources are read afresh on every call and answered exactly as found.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnoveli::shell {

// What the resolution reads, injectable so tests control every source.
struct ApiBaseSources {
  std::function<std::optional<std::string>(const char*)> getenv;  // raw bytes, nullopt when unset
  std::function<std::vector<std::string>()> arguments;            // the program's path first
  std::string_view default_api_base;
};

// The process's real environment, arguments and the compiled-in default.
ApiBaseSources process_api_base_sources();

// The first argument that begins with "--api-base=" gives the override (possibly empty); the walk
// stops there.
std::optional<std::string> api_base_override(const std::vector<std::string>& arguments);

std::string resolve_api_base(const std::optional<std::string>& override_value,
                             const ApiBaseSources& sources);

// The reply of get_api_base: {"api_base": ...}.
platform::Json serialize_api_base_info(const std::string& api_base);

platform::Json get_api_base(const ApiBaseSources& sources);

}  // namespace tarnoveli::shell
