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
  // Of those, the tries that may come from another address than the one that asked for the code:
  // strangers who guess cannot end the code before its owner types it.
  static constexpr int max_foreign_attempts = 3;

  Codes(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // A new code for the target, asked from `address`; earlier codes of the same purpose and target
  // asked from that address stop working (another address's asking ends no one else's code).
  Result<std::string> issue(CodePurpose purpose, const std::string& target,
                            const std::string& address) const;
  // The row id of the code tried from `address` when it matches: the newest live one asked from
  // that address, else the newest live one. Every try counts against the code, taken in one
  // statement so that concurrent tries cannot exceed max_attempts (max_foreign_attempts from other
  // addresses).
  Result<std::string> check(CodePurpose purpose, const std::string& target, const std::string& code,
                            const std::string& address) const;
  // Marks a checked code used inside the caller's transaction; false when another request used it.
  bool use(soci::session& sql, const std::string& id) const;
  // check, then use.
  Status consume(CodePurpose purpose, const std::string& target, const std::string& code,
                 const std::string& address) const;

  static Failure wrong_code();

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::auth
