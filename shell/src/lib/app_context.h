#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>

#include "lib/compiled_config.h"
#include "platform/app_context.h"

namespace tarnoveli::shell {

// Thrown for a compiled-in value that does not parse; start-up then ends with exit code 101.
struct ContextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<platform::SemVer> parse_semver(std::string_view text);

// Assembles the immutable context from the compiled-in values and the embedded assets.
platform::AppContext build_app_context(const platform::WebAssetStore& assets,
                                       const CompiledConfig& compiled = kCompiledConfig);

}  // namespace tarnoveli::shell
