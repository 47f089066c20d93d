/*
 * Converts between epoch milliseconds, YYYY-MM-DD strings and ISO weekdays and weeks.
 * family::day_number and family::date_of_day_number turn a date into and out of a count of days
 * since 1970-01-01, so weekday and week arithmetic are plain integer steps. parse_instant_ms
 * checks the fixed character positions of the whole timestamp before reading any digit. It then
 * either lets mktime read an offsetless time in the process's local zone or subtracts an explicit
 * Z or ±HH:MM offset.
 */
#include "weeks/dates.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "family/dates.hpp"

namespace tarnoveli::server::weeks {

namespace {

using namespace std::chrono;

// Days since 1970-01-01, the same count family::day_number yields; 1970-01-02 gives 1.
int to_number(year_month_day date) { return sys_days(date).time_since_epoch().count(); }

// Positions past the end count as non-digits, so callers need no separate length check.
bool digits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number_at(const std::string& text, std::size_t from, std::size_t count) {
  return std::stoi(text.substr(from, count));
}

}  // namespace

std::string local_date(std::int64_t epoch_ms) {
  std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

int weekday(const std::string& date) {
  // A date day_number rejects falls back to day 0, 1970-01-01, a Thursday, so weekday returns 4.
  const std::chrono::weekday day{sys_days(days(family::day_number(date).value_or(0)))};
  return static_cast<int>(day.iso_encoding());
}

std::string iso_week_monday(int iso_year, int iso_week) {
  // 4 January always lies in ISO week 1. In 2026 it is a Sunday (weekday 7), so week 1 starts six
  // days earlier on 2025-12-29, and week 2 starts on 2026-01-05.
  const std::string fourth =
      family::date_of_day_number(to_number(year_month_day{year(iso_year), January, day(4)}));
  return family::add_days(fourth, 1 - weekday(fourth) + (iso_week - 1) * 7);
}

std::optional<std::int64_t> parse_instant_ms(const std::string& text) {
  if (text.size() < 19 || !family::day_number(text.substr(0, 10)) ||
      (text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2) || text[13] != ':' ||
      !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2))
    return std::nullopt;
  std::size_t at = 19;
  // Fraction digits are skipped; they add nothing to the result.
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  const std::int64_t day_start =
      static_cast<std::int64_t>(*family::day_number(text.substr(0, 10))) * 86400;
  const std::int64_t clock =
      number_at(text, 11, 2) * 3600 + number_at(text, 14, 2) * 60 + number_at(text, 17, 2);
  std::int64_t offset_s = 0;
  if (at == text.size()) {
    // No offset: the local zone's offset at that time.
    std::tm local{};
    local.tm_year = number_at(text, 0, 4) - 1900;
    local.tm_mon = number_at(text, 5, 2) - 1;
    local.tm_mday = number_at(text, 8, 2);
    local.tm_hour = number_at(text, 11, 2);
    local.tm_min = number_at(text, 14, 2);
    local.tm_sec = number_at(text, 17, 2);
    // -1 lets mktime decide whether daylight saving applies.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
  }
  if (text[at] == 'Z' && at + 1 == text.size()) {
    offset_s = 0;
  } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size() &&
             digits(text, at + 1, 2) && text[at + 3] == ':' && digits(text, at + 4, 2)) {
    // For 19:05:00+08:00 the offset is 28800 s, so the clock value of 68700 s becomes 39900 s,
    // which is 11:05 UTC.
    offset_s = (number_at(text, at + 1, 2) * 3600 + number_at(text, at + 4, 2) * 60) *
               (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return (day_start + clock - offset_s) * 1000;
}

}  // namespace tarnoveli::server::weeks
