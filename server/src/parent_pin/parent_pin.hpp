// The account's own view and its parent PIN: four digits, hashed, rate-limited checks, and a change
// of an existing PIN only with the account password.
#pragma once

#include <optional>
#include <string>

#include "accounts/accounts.hpp"
#include "core/clock.hpp"
#include "core/principal.hpp"
#include "security/rate_limiter.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::parent_pin {

class ParentPin {
 public:
  ParentPin(store::Database& db, const Clock& clock)
      : db_(db), clock_(clock), limiter_(db, clock) {}

  Result<accounts::Account> me(const Principal& who) const;
  Status verify(const Principal& who, const std::string& pin, const std::string& address) const;
  Status set(const Principal& who, const std::string& pin,
             const std::optional<std::string>& password, const std::string& address) const;

 private:
  Status take_try(const Principal& who, const std::string& address) const;
  void give_back_try(const Principal& who, const std::string& address) const;

  store::Database& db_;
  const Clock& clock_;
  security::RateLimiter limiter_;
};

}  // namespace tarnoveli::server::parent_pin
