// Reading outside JSON text without letting its nesting exhaust the stack: dump(), copies and
// comparisons of a value recurse once per level.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/failure.hpp"

namespace tarnoveli::server {

// Deeper than any body this server takes, shallow enough for every recursive walk of the value.
inline constexpr std::size_t max_json_depth = 256;

// The value of `text`; an invalid-input failure when it is not JSON or nests deeper than
// `max_depth`, refused before anything is built.
Result<Json> read_json(std::string_view text, std::size_t max_depth = max_json_depth);

// The nesting depth of a value (a scalar is 0, [] and {} are 1).
std::size_t json_depth(const Json& value);

}  // namespace tarnoveli::server
