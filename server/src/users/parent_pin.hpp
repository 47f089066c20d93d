// The account's own view and its parent PIN: four digits, hashed, rate-limited checks, and a change
// of an existing PIN only with the account password.
#pragma once

#include <optional>
#include <string>

#include "app.hpp"
#include "auth/accounts.hpp"
#include "auth/rate_limiter.hpp"

namespace tarnoveli::server::users {

class ParentPin {
 public:
  explicit ParentPin(AppContext& context)
      : context_(context), limiter_(context.db, context.clock) {}

  Result<auth::Account> me(const Principal& who) const;
  Status verify(const Principal& who, const std::string& pin, const std::string& address) const;
  Status set(const Principal& who, const std::string& pin,
             const std::optional<std::string>& password, const std::string& address) const;

 private:
  Status check_limits(const Principal& who, const std::string& address) const;
  void count_failure(const Principal& who, const std::string& address) const;

  AppContext& context_;
  auth::RateLimiter limiter_;
};

}  // namespace tarnoveli::server::users
