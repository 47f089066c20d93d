// Text checks and escapes the shell's layers share.
#pragma once

#include <string>
#include <string_view>

namespace tarnoveli::shell::platform {

// Whether the bytes are UTF-8 (no NUL among them).
bool is_utf8(std::string_view bytes);

// Body text for a notification service that reads markup, which would otherwise render <b>, <a>,
// <img>.
std::string markup_escape(std::string_view text);

}  // namespace tarnoveli::shell::platform
