// Small text helpers shared by the areas.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnoveli::server {

std::string trim(std::string_view text);
std::string ascii_lower(std::string_view text);

// The code points of valid UTF-8 text; nullopt for invalid UTF-8.
std::optional<std::vector<char32_t>> utf8_code_points(std::string_view text);

// A whole number written in decimal digits alone (no sign, no space); nullopt for anything else,
// and for a number too large for a long long.
std::optional<long long> read_whole_number(std::string_view text);

// At most `limit` code points of valid UTF-8 text (cut on a code-point boundary).
std::string utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace tarnoveli::server
