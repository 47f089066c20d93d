// Time as the server sees it: injectable for tests, formatted in the family time zone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnoveli::server {

class Clock {
 public:
  using Source = std::function<std::int64_t()>;  // milliseconds since the epoch

  Clock();  // the system clock
  explicit Clock(Source source) : source_(std::move(source)) {}

  std::int64_t now_ms() const { return source_(); }
  std::int64_t now_s() const { return now_ms() / 1000; }

 private:
  Source source_;
};

// Makes the process's local time the given IANA zone (e.g. "Asia/Shanghai"); false when unknown.
// Called once at start, before any thread exists.
bool use_time_zone(const std::string& zone);

// ISO 8601 in the process's local zone with its offset, e.g. "2025-03-05T08:30:00+08:00".
std::string iso_local(std::int64_t epoch_ms);

}  // namespace tarnoveli::server
