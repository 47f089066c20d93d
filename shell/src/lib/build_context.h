#pragma once

#include <optional>
#include <string_view>

#include "lib/compiled_config.h"
#include "platform/app_context.h"
#include "platform/result.h"

namespace tarnoveli::shell {

using platform::parse_semver;

// Assembles the immutable context from the compiled-in values and the embedded assets; fails on a
// compiled-in value that does not parse (start-up then ends with exit code 101).
platform::Result<platform::AppContext> build_app_context(
    const platform::WebAssetStore& assets, const CompiledConfig& compiled = kCompiledConfig);

}  // namespace tarnoveli::shell
