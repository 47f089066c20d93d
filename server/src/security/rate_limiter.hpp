// Rate limits kept in the database (fixed windows), so several server processes share them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::security {

struct Limit {
  std::string_view scope;  // e.g. "login-account"
  int max_hits;
  std::int64_t window_ms;
};

// The limits of this server, per account (or target address) and per client address.
namespace limits {
inline constexpr Limit login_account{"login-account", 10, 15 * 60 * 1000};
inline constexpr Limit login_address{"login-address", 50, 15 * 60 * 1000};
// Asking for codes counts per client address and target (name or e-mail address as typed), so that
// a stranger's asking uses up no one else's: one mail a minute, five an hour.
inline constexpr Limit code_interval{"code-interval", 1, 60 * 1000};
inline constexpr Limit code_target{"code-target", 5, 60 * 60 * 1000};
inline constexpr Limit code_address{"code-address", 20, 60 * 60 * 1000};
inline constexpr Limit register_address{"register-address", 30, 60 * 60 * 1000};
// Reset tries per client address and name, taken before the code is compared.
inline constexpr Limit reset_source{"reset-source", 10, 60 * 60 * 1000};
inline constexpr Limit reset_address{"reset-address", 30, 60 * 60 * 1000};
inline constexpr Limit pin_account{"pin-account", 5, 15 * 60 * 1000};
inline constexpr Limit pin_address{"pin-address", 20, 15 * 60 * 1000};
}  // namespace limits

// The refusal of a rate limit: 429 with the seconds to wait in `retry_after`.
Failure too_many_tries(std::int64_t retry_after_ms);

class RateLimiter {
 public:
  RateLimiter(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // Counts one hit and answers `too_many` when it goes beyond the limit, in one statement, so that
  // concurrent requests cannot all pass before any of them is counted. Take before the check it
  // limits; give the hit back when only failures should count and the check succeeded.
  Status take(const Limit& limit, const std::string& key) const;
  // Takes a hit from each bucket, or from none: a refused request uses up nothing.
  Status take_all(std::initializer_list<std::pair<const Limit*, std::string>> buckets) const;
  void give_back(const Limit& limit, const std::string& key) const;
  void reset(const Limit& limit, const std::string& key) const;

 private:
  store::Database& db_;
  const Clock& clock_;
};

// A fixed window per key kept in this process's memory: for limits checked on every request of a
// busy path (sync pushes), where a database round trip per request would cost more than the limit
// saves. Several server processes each keep their own count.
class LocalRateLimiter {
 public:
  // `max_hits` 0 lets everything through.
  LocalRateLimiter(const Clock& clock, int max_hits, std::int64_t window_ms)
      : clock_(clock), max_hits_(max_hits), window_ms_(window_ms) {}

  // Counts one hit and answers `too_many` once the key's window holds more than `max_hits`; a
  // refused hit is not counted.
  Status take(const std::string& key);

 private:
  struct Window {
    std::int64_t start = 0;
    int hits = 0;
  };
  const Clock& clock_;
  int max_hits_;
  std::int64_t window_ms_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace tarnoveli::server::security
