// Rate limits kept in the database (fixed windows), so several server processes share them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::auth {

struct Limit {
  std::string_view scope;  // e.g. "login-account"
  int max_hits;
  std::int64_t window_ms;
};

// The limits of this server, per account (or target address) and per client address.
namespace limits {
inline constexpr Limit login_account{"login-account", 10, 15 * 60 * 1000};
inline constexpr Limit login_address{"login-address", 50, 15 * 60 * 1000};
inline constexpr Limit code_interval{"code-interval", 1,
                                     60 * 1000};  // one mail a minute per address
inline constexpr Limit code_target{"code-target", 5, 60 * 60 * 1000};
inline constexpr Limit code_address{"code-address", 20, 60 * 60 * 1000};
inline constexpr Limit register_address{"register-address", 30, 60 * 60 * 1000};
inline constexpr Limit reset_account{"reset-account", 10, 60 * 60 * 1000};
inline constexpr Limit reset_address{"reset-address", 30, 60 * 60 * 1000};
inline constexpr Limit pin_account{"pin-account", 5, 15 * 60 * 1000};
inline constexpr Limit pin_address{"pin-address", 20, 15 * 60 * 1000};
}  // namespace limits

class RateLimiter {
 public:
  RateLimiter(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // A `too_many` Failure once the key has used up its hits in the current window.
  Status check(const Limit& limit, const std::string& key) const;
  // Counts one hit, in its own transaction so that it stays counted when the request fails.
  void hit(const Limit& limit, const std::string& key) const;
  // check, then hit when allowed: for limits on every request rather than on failures.
  Status take(const Limit& limit, const std::string& key) const;
  void reset(const Limit& limit, const std::string& key) const;

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::auth
