/*
 * Validates UTF-8 through GLib and escapes &, < and > for notification markup.
 */
#include "platform/text.h"

namespace tarnoveli::shell::platform {

bool is_utf8(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

std::string markup_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Multi-byte UTF-8 sequences pass through unchanged byte by byte, so "a<b" becomes "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tarnoveli::shell::platform
