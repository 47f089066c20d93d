// The texts the notification module derives from a notice: its numeric id and the written form
// that makes an inbox notice's id key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnoveli::shell::notify {

// 31 bits of the key's 32-bit FNV-1a hash: never negative.
std::int32_t notification_id(std::string_view key);

// None, or Some("...") with quotes, backslashes, control characters, other unprintable characters
// and combining marks escaped.
std::string written_form(const std::optional<std::string>& text);

}  // namespace tarnoveli::shell::notify
