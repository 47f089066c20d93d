#include "core/clock.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace tarnoveli::server {

Clock::Clock()
    : source_([] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
      }) {}

bool use_time_zone(const std::string& zone) {
  // Only names of the system's zone database; "..", absolute paths and POSIX rule strings are
  // refused.
  if (zone.empty() || zone.find("..") != std::string::npos || zone.front() == '/' ||
      zone.front() == ':')
    return false;
  if (!std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / zone))
    return false;
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
  return true;
}

namespace {

std::tm local_tm(std::int64_t epoch_ms) {
  std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace

std::string iso_local(std::int64_t epoch_ms) {
  const std::tm local = local_tm(epoch_ms);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long offset_min = local.tm_gmtoff / 60;
  char sign = offset_min < 0 ? '-' : '+';
  if (offset_min < 0) offset_min = -offset_min;
  char out[96];
  std::snprintf(out, sizeof out, "%s%c%02ld:%02ld", stamp, sign, offset_min / 60, offset_min % 60);
  return out;
}

std::string local_date(std::int64_t epoch_ms) {
  const std::tm local = local_tm(epoch_ms);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

std::optional<std::int64_t> local_epoch_ms(const std::string& date, const std::string& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  char end = 0;
  if (date.size() != 10 ||
      std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3)
    return std::nullopt;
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
  if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000;
}

}  // namespace tarnoveli::server
