/*
 * Parses version text of the form major.minor.patch, with an optional dot-separated pre-release
 * after a hyphen and build metadata after a plus, and orders two parsed versions. Malformed text
 * yields nothing. Ordering compares the three numbers, then the pre-release identifiers, and
 * ignores build.
 */
#include "platform/semver.h"

#include <cctype>
#include <charconv>
#include <tuple>

namespace tarnoveli::shell::platform {

namespace {

// Accepts digits only, with no leading zero unless the part is "0", and no value beyond 64 bits.
// "07", "" and "1a" all fail.
bool parse_number(std::string_view part, std::uint64_t* out) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *out);
  return ec == std::errc() && end == part.data() + part.size();
}

// Each dot-separated identifier must be non-empty and made of letters, digits or hyphens. "rc.1"
// passes, while "rc..1" and "rc." fail.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Dot-separated pre-release identifiers: numbers by value and below words, words as text, and a
// shorter list first when one is the start of the other.
int compare_pre(std::string_view a, std::string_view b) {
  while (true) {
    const auto a_dot = a.find('.');
    const auto b_dot = b.find('.');
    const std::string_view a_id = a.substr(0, a_dot);
    const std::string_view b_id = b.substr(0, b_dot);
    std::uint64_t a_num = 0;
    std::uint64_t b_num = 0;
    const bool a_is_num = parse_number(a_id, &a_num);
    const bool b_is_num = parse_number(b_id, &b_num);
    int order = 0;
    if (a_is_num && b_is_num) {
      order = a_num < b_num ? -1 : a_num > b_num ? 1 : 0;
    } else if (a_is_num != b_is_num) {
      order = a_is_num ? -1 : 1;
    } else {
      order = a_id.compare(b_id) < 0 ? -1 : a_id.compare(b_id) > 0 ? 1 : 0;
    }
    if (order != 0) return order;
    // For example, "alpha" against "alpha.1" ties on the first identifier; then "alpha" has run
    // out and is lower.
    if (a_dot == std::string_view::npos || b_dot == std::string_view::npos) {
      if (a_dot == b_dot) return 0;
      return a_dot == std::string_view::npos ? -1 : 1;
    }
    a = a.substr(a_dot + 1);
    b = b.substr(b_dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Splitting at the plus first keeps hyphens in the build metadata out of the pre-release. The
  // first hyphen left then starts the pre-release, so "1.2.3-rc-1+b-5" gives pre "rc-1" and build
  // "b-5".
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, dot1), &v.major) ||
      !parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1), &v.minor) ||
      !parse_number(text.substr(dot2 + 1), &v.patch)) {
    return std::nullopt;
  }
  return v;
}

bool is_newer(const SemVer& candidate, const SemVer& current) {
  const auto a = std::tie(candidate.major, candidate.minor, candidate.patch);
  const auto b = std::tie(current.major, current.minor, current.patch);
  // The three numbers compare in order, so 1.10.0 is newer than 1.9.9.
  if (a != b) return a > b;
  // A release is newer than its pre-releases; build metadata never counts.
  if (candidate.pre.empty() || current.pre.empty())
    return candidate.pre.empty() && !current.pre.empty();
  // With equal numbers and both pre-releases present, only a strictly greater pre-release counts,
  // as "rc.2" over "rc.1".
  return compare_pre(candidate.pre, current.pre) > 0;
}

}  // namespace tarnoveli::shell::platform
