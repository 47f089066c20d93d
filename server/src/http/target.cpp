/*
 * Splits a request target into a percent-decoded path and a list of query pairs. origin_form first
 * reduces an absolute-form target to its path and query, and parse_target then cuts at the first
 * '?'. The query is split on '&' and '=' and decoded with '+' as a space.
 */
#include "http/target.hpp"

namespace tarnoveli::server::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two following characters, both hex: "%zz" and a trailing "%4" are copied as
    // they are.
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    // With plus_is_space, "a%20b+c" decodes to "a b c"; without it, as for the path, it decodes to
    // "a b+c".
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// "http://host:port/path?query" (the absolute form every HTTP/1.1 server must take) becomes
// "/path?query", so that routing sees the path alone; an empty path is "/".
std::string_view origin_form(std::string_view target, std::string& rooted) {
  std::size_t colon = target.find("://");
  if (target.empty() || target.front() == '/' || colon == std::string_view::npos || colon == 0)
    return target;
  for (char c : target.substr(0, colon))
    if (!is_scheme_char(c)) return target;
  std::string_view rest = target.substr(colon + 3);
  std::size_t path = rest.find_first_of("/?#");
  if (path == std::string_view::npos) return "/";
  rest = rest.substr(path);
  if (rest.front() == '/') return rest;
  rooted = "/" + std::string(rest);
  return rooted;
}

}  // namespace

Target parse_target(std::string_view whole) {
  Target parsed;
  std::string rooted;
  std::string_view target = origin_form(whole, rooted);
  std::size_t question = target.find('?');
  parsed.path = decode(target.substr(0, question), false);
  if (question == std::string_view::npos) return parsed;
  std::string_view rest = target.substr(question + 1);
  std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // "a=1&&b" yields two pairs: the empty one between the ampersands is skipped, and "b", having
    // no '=', gets an empty value. Repeated keys are all kept, in order.
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    parsed.query.emplace_back(decode(key, true), decode(value, true));
  }
  return parsed;
}

}  // namespace tarnoveli::server::http
