/*
 * Derives a notice's numeric id from a text key, and writes optional texts in a quoted, escaped
 * form used to build those keys.
 */
#include "notify/notice_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace tarnoveli::shell::notify {

std::int32_t notification_id(std::string_view key) {
  std::uint32_t h = 0x84222325u;
  // Each byte is xored in and then the value is multiplied. The top bit is masked off below, so
  // for the empty key the id is 0x04222325.
  for (unsigned char byte : key) h = (h ^ byte) * 0x1B3u;
  return static_cast<std::int32_t>(h & 0x7FFFFFFFu);
}

namespace {

bool printable(UChar32 c) {
  // The plain space is kept, while other space separators such as U+00A0 are escaped.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_code(std::string& out, UChar32 c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

}  // namespace

std::string written_form(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  const auto length = static_cast<std::int32_t>(text->size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // JSON texts are valid UTF-8; a stray byte is shown as a replacement character
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !printable(c)) {
      append_code(out, c);
    } else {
      out.append(text->data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += "\")";
  return out;
}

}  // namespace tarnoveli::shell::notify
