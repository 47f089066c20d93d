/*
 * Supplies the server's time and its local rendering. A Clock reads milliseconds since the epoch
 * from an injected source, or from the system clock by default. use_time_zone points the process's
 * local zone, through TZ, at a file of the system zone database. iso_local formats an epoch time
 * in that zone with its UTC offset.
 */
#include "core/clock.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace tarnoveli::server {

// The default source reads the system clock on every call and truncates to whole milliseconds.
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
  // The name must be a regular file, so a bare area directory such as "Asia" is refused too.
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
  // tm_gmtoff is in seconds east of UTC, so 28800 becomes 480 minutes and prints "+08:00", and
  // -12600 becomes 210 minutes and prints "-03:30".
  long offset_min = local.tm_gmtoff / 60;
  char sign = offset_min < 0 ? '-' : '+';
  if (offset_min < 0) offset_min = -offset_min;
  char out[96];
  std::snprintf(out, sizeof out, "%s%c%02ld:%02ld", stamp, sign, offset_min / 60, offset_min % 60);
  return out;
}

}  // namespace tarnoveli::server
