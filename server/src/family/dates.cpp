/*
 * Converts between YYYY-MM-DD text and a count of days from 1970-01-01, on which add_days and
 * monday_of build. It also turns HH:MM text into minutes. day_number checks the text fully before
 * converting; date_of_day_number takes any day count.
 */
#include "family/dates.hpp"

#include <charconv>
#include <cstdio>

namespace tarnoveli::server::family {

namespace {

// Howard Hinnant's civil-date algorithms over the proleptic Gregorian calendar.
long days_from_civil(long y, unsigned m, unsigned d) {
  // Years are counted from March, so February's leap day falls at the end of a year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds the era down for years before 0.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

bool digits(std::string_view text, int& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<long> day_number(std::string_view date) {
  // Only the first ten characters are read, so 2025-03-01T08:00 counts as 2025-03-01.
  if (date.size() < 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  // Digits only: from_chars would take a sign, and "-001-01-01" is no date.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (!digits(date.substr(0, 4), y) || !digits(date.substr(5, 2), m) ||
      !digits(date.substr(8, 2), d)) {
    return std::nullopt;
  }
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // 2024 and 2000 have a 29 February, while 1900 does not; 31 April is refused by the month table.
  if (d > month_days[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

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
  // %04ld pads years below 1000 to four digits.
  std::snprintf(out, sizeof out, "%04ld-%02u-%02u", y, m, d);
  return out;
}

std::string add_days(std::string_view date, long n) {
  auto day = day_number(date);
  return day ? date_of_day_number(*day + n) : "";
}

std::string monday_of(std::string_view date) {
  auto day = day_number(date);
  if (!day) return "";
  // 1970-01-01 was a Thursday: index 3 from Monday.
  const long from_monday = ((*day + 3) % 7 + 7) % 7;
  return date_of_day_number(*day - from_monday);
}

double hhmm_to_minutes(std::string_view time) {
  auto part = [](std::string_view text) -> double {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return 0;
    std::size_t last = text.find_last_not_of(" \t");
    text = text.substr(first, last - first + 1);
    int value = 0;
    // After trimming spaces and tabs, the part must parse whole: ' 9' is 9, '9a' is 0.
    return digits(text, value) ? value : 0;
  };
  std::size_t colon = time.find(':');
  double hours = part(time.substr(0, colon));
  std::string_view rest = colon == std::string_view::npos ? "" : time.substr(colon + 1);
  // Minutes run only up to a second colon, so 08:30:15 gives 510. Text without a colon is read
  // entirely as hours.
  double minutes = part(rest.substr(0, rest.find(':')));
  return hours * 60 + minutes;
}

}  // namespace tarnoveli::server::family
