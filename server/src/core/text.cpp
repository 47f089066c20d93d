/*
 * Byte-level text helpers: ASCII trimming and lowercasing that leave other bytes alone, a strict
 * UTF-8 decoder, a prefix counted in code points, and a digits-only number reader.
 */
#include "core/text.hpp"

#include <cctype>
#include <charconv>

namespace tarnoveli::server {

std::string trim(std::string_view text) {
  // These are the six whitespace characters of the C locale; non-ASCII spaces are kept.
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::vector<char32_t>> utf8_code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A stray continuation byte or a byte of 0xF8 or above gives 0 and is refused.
    int length = byte < 0x80           ? 1
                 : (byte >> 5) == 0x6  ? 2
                 : (byte >> 4) == 0xE  ? 3
                 : (byte >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t cp = length == 1   ? byte
                  : length == 2 ? (byte & 0x1F)
                  : length == 3 ? (byte & 0x0F)
                                : (byte & 0x07);
    // Each following byte must be 10xxxxxx, and its six bits are shifted in. For example, C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // This refuses overlong forms (C0 80 decodes to 0, below 0x80), UTF-16 surrogates, and
    // anything beyond 0x10FFFF.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t limit) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < limit) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Only the lead byte is read, so any non-ASCII lead that is not 2 or 3 bytes counts as 4. A
    // sequence cut short at the end stops the prefix before it.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 4;
    if (i + length > text.size()) break;
    i += length;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::optional<long long> read_whole_number(std::string_view text) {
  // from_chars alone would take a leading minus sign.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A run of digits too large for a long long, such as "9223372036854775808", makes from_chars
  // report out of range, which gives nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tarnoveli::server
