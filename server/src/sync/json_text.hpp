// Writing the large sync answers straight as JSON text: stored payloads are already JSON text, and
// parsing them only to print them again would cost more than the rest of a feed page.
#pragma once

#include <string>
#include <string_view>

namespace tarnoveli::server::sync {

// Appends `text` (valid UTF-8) as a quoted JSON string, escaped the way the JSON library escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tarnoveli::server::sync
