// Semantic versions: the shell's own version and the versions an update manifest offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnoveli::shell::platform {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
};

std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as semantic versioning orders it.
bool is_newer(const SemVer& candidate, const SemVer& current);

}  // namespace tarnoveli::shell::platform
