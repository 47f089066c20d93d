/*
 * Converts between YYYY-MM-DD dates and day numbers counted from 1970-01-01, and does week
 * arithmetic on those numbers. Date text is checked and turned into a day number, the arithmetic
 * happens on that number, and date_of_day_number turns it back into text. Instants without an
 * offset go through the C library's local-time functions, so they depend on the process's time
 * zone. parse_instant_ms computes instants itself when an offset is given.
 */
#include "core/calendar.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "core/text.hpp"

namespace tarnoveli::server::calendar {

namespace {

// Howard Hinnant's civil-date algorithms over the proleptic Gregorian calendar.
long days_from_civil(long y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls at a year's end; January and February
  // count in the previous year. Example: 2000-03-01 gives 11017, and 1970-01-01 gives 0.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days; subtracting 399 makes the division round down for
  // negative years.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// False if any of the count characters starting at from is missing or is not an ASCII digit.
bool digits_at(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number_at(const std::string& text, std::size_t from, std::size_t count) {
  return std::stoi(text.substr(from, count));
}

// Days from Monday (0) to Sunday (6); 1970-01-01 was a Thursday.
long days_from_monday(long day) { return ((day + 3) % 7 + 7) % 7; }

}  // namespace

// Only the first 10 characters are read, so "2026-11-02T19:05" yields the day of 2026-11-02. The
// leap rule refuses 1900-02-29 but accepts 2000-02-29.
std::optional<long> day_number(std::string_view date) {
  if (date.size() < 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const std::optional<long long> year = read_whole_number(date.substr(0, 4)),
                                 month = read_whole_number(date.substr(5, 2)),
                                 day = read_whole_number(date.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const int y = static_cast<int>(*year), m = static_cast<int>(*month), d = static_cast<int>(*day);
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > month_days[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Runs days_from_civil backwards: it shifts to a March-based count, finds the 400-year era and the
// year within it, then the month and day, and moves January and February into the next calendar
// year. Example: 0 gives 1970-01-01.
std::string date_of_day_number(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const long y = static_cast<long>(yoe) + era * 400 + (m <= 2);
  char out[40];
  std::snprintf(out, sizeof out, "%04ld-%02u-%02u", y, m, d);
  return out;
}

std::string add_days(std::string_view date, long n) {
  auto day = day_number(date);
  return day ? date_of_day_number(*day + n) : "";
}

// Subtracts the date's distance from Monday: 2026-11-05, a Thursday, is 3 days past Monday and
// gives 2026-11-02.
std::string monday_of(std::string_view date) {
  auto day = day_number(date);
  if (!day) return "";
  return date_of_day_number(*day - days_from_monday(*day));
}

int weekday(std::string_view date) {
  return static_cast<int>(days_from_monday(day_number(date).value_or(0))) + 1;
}

// Example: 2026-01-04 is a Sunday (weekday 7), so week 1 starts 6 days earlier, on 2025-12-29.
std::string iso_week_monday(int iso_year, int iso_week) {
  const std::string fourth = date_of_day_number(days_from_civil(iso_year, 1, 4));
  return add_days(fourth, 1 - weekday(fourth) + (iso_week - 1) * 7);
}

double hhmm_to_minutes(std::string_view time) {
  // Trims spaces and tabs, then requires the whole piece to read as one int. Anything else,
  // including an empty piece, counts as 0.
  auto part = [](std::string_view text) -> double {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return 0;
    std::size_t last = text.find_last_not_of(" \t");
    text = text.substr(first, last - first + 1);
    // Signed, as the web UI reads it ("-1" is -1).
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
  };
  // Hours end at the first colon and minutes at the next colon, so "07:30:15" gives 450 with the
  // seconds ignored; "7" alone gives 420.
  std::size_t colon = time.find(':');
  double hours = part(time.substr(0, colon));
  std::string_view rest = colon == std::string_view::npos ? "" : time.substr(colon + 1);
  double minutes = part(rest.substr(0, rest.find(':')));
  return hours * 60 + minutes;
}

std::string local_date(std::int64_t epoch_ms) {
  std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

std::optional<std::int64_t> local_epoch_ms(const std::string& date, const std::string& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  char end = 0;
  // With the size fixed at 10, a count of 4 means a character was left after the day, as in
  // "2026-1-015", and that date is refused.
  if (date.size() != 10 ||
      std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3)
    return std::nullopt;
  // Only the leading HH:MM is read; anything after it, such as seconds, is ignored.
  if (time.size() < 5 || std::sscanf(time.c_str(), "%2d:%2d", &hour, &minute) != 2)
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59)
    return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;  // the zone decides
  const std::time_t seconds = ::mktime(&local);
  // mktime normalizes overflowing days, so 2026-02-30 becomes 2 March. The changed tm_mday shows
  // this, and the date is refused.
  if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

std::optional<std::int64_t> parse_instant_ms(const std::string& text) {
  // Requires YYYY-MM-DD, then T or a space, then HH:MM:SS.
  if (text.size() < 19 || !day_number(text.substr(0, 10)) || (text[10] != 'T' && text[10] != ' ') ||
      !digits_at(text, 11, 2) || text[13] != ':' || !digits_at(text, 14, 2) || text[16] != ':' ||
      !digits_at(text, 17, 2))
    return std::nullopt;
  std::size_t at = 19;
  // Any fraction after a dot is skipped and adds nothing to the result.
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  const std::int64_t day_start = static_cast<std::int64_t>(*day_number(text.substr(0, 10))) * 86400;
  const std::int64_t clock =
      number_at(text, 11, 2) * 3600 + number_at(text, 14, 2) * 60 + number_at(text, 17, 2);
  std::int64_t offset_s = 0;
  // Without an offset the result comes from mktime in the process's zone, and day_start and clock
  // go unused.
  if (at == text.size()) {
    // No offset: the local zone's offset at that time.
    std::tm local{};
    local.tm_year = number_at(text, 0, 4) - 1900;
    local.tm_mon = number_at(text, 5, 2) - 1;
    local.tm_mday = number_at(text, 8, 2);
    local.tm_hour = number_at(text, 11, 2);
    local.tm_min = number_at(text, 14, 2);
    local.tm_sec = number_at(text, 17, 2);
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
  }
  if (text[at] == 'Z' && at + 1 == text.size()) {
    offset_s = 0;
  } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size() &&
             digits_at(text, at + 1, 2) && text[at + 3] == ':' && digits_at(text, at + 4, 2)) {
    offset_s = (number_at(text, at + 1, 2) * 3600 + number_at(text, at + 4, 2) * 60) *
               (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Example: 19:05:00+08:00 subtracts 28800 seconds and gives 11:05 UTC of the same day.
  return (day_start + clock - offset_s) * 1000;
}

}  // namespace tarnoveli::server::calendar
