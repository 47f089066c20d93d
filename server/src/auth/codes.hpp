// Codes sent by e-mail (registration, password reset): six digits, hashed at rest, short-lived, few
// tries.
#pragma once

#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::auth {

enum class CodePurpose { registration, reset };

class Codes {
 public:
  static constexpr std::int64_t lifetime_ms = 10 * 60 * 1000;
  static constexpr int max_attempts = 5;

  Codes(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // A new code for the target; earlier codes of the same purpose and target stop working.
  Result<std::string> issue(CodePurpose purpose, const std::string& target) const;
  // The row id of the newest code when it matches. Every try counts against the code, taken in one
  // statement so that concurrent tries cannot exceed max_attempts.
  Result<std::string> check(CodePurpose purpose, const std::string& target,
                            const std::string& code) const;
  // Marks a checked code used inside the caller's transaction; false when another request used it.
  bool use(soci::session& sql, const std::string& id) const;
  // check, then use.
  Status consume(CodePurpose purpose, const std::string& target, const std::string& code) const;

  static Failure wrong_code();

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::auth
