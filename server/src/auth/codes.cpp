/*
 * Issues and checks e-mailed codes on top of the sign-in store. issue stores only a hash of the
 * fresh code with an expiry lifetime_ms ahead and returns the plain digits to the caller; check
 * counts the try in its own committed transaction, then compares hashes; use, or consume, marks
 * the checked code used, so that a code works only once.
 */
#include "auth/codes.hpp"

#include <tuple>

#include "auth/auth_store.hpp"
#include "core/error_codes.hpp"
#include "security/crypto.hpp"

namespace tarnoveli::server::auth {

namespace {

std::string purpose_name(CodePurpose purpose) {
  // Any purpose other than registration is stored as "reset".
  return purpose == CodePurpose::registration ? "register" : "reset";
}

// Codes are hashed with their row id, so equal codes never have equal hashes.
std::string code_hash(const std::string& id, const std::string& code) {
  // The id is joined to the code with ":" before hashing, so a code's hash can only be checked
  // against its own row.
  return security::sha256_hex(id + ":" + code);
}

}  // namespace

Failure Codes::wrong_code() { return Failure::of(codes::reset_code_refused); }

Result<std::string> Codes::issue(CodePurpose purpose, const std::string& target,
                                 const std::string& address) const {
  std::string code = security::six_digit_code(), id = security::new_id(),
              kind = purpose_name(purpose), hash = code_hash(id, code);
  long long now = clock_.now_ms();
  Status stored = db_.transaction([&](soci::session& sql) -> Status {
    // Expires 600,000 ms, ten minutes, after creation.
    insert_code(sql, CodeRow{id, kind, target, hash, address, now + lifetime_ms, now});
    return done();
  });
  if (!stored.ok()) return stored.failure();
  return code;
}

Result<std::string> Codes::check(CodePurpose purpose, const std::string& target,
                                 const std::string& code, const std::string& address) const {
  std::string kind = purpose_name(purpose);
  const CodeTry counted_as{kind,           target, address, max_attempts, max_foreign_attempts,
                           clock_.now_ms()};
  std::string id, hash;
  // Committed whatever the outcome: the try stays counted although the request fails.
  Status counted = db_.transaction([&](soci::session& sql) -> Status {
    // When no row was counted, id and hash stay empty and the check below fails.
    if (auto counted_try = count_code_try(sql, counted_as)) std::tie(id, hash) = *counted_try;
    return done();
  });
  if (!counted.ok()) return counted.failure();
  // A missing code, spent tries, a wrong length and a wrong value all give the same failure, so
  // the answer does not tell them apart.
  if (id.empty() || code.size() != 6 || code_hash(id, code) != hash) return wrong_code();
  return id;
}

bool Codes::use(soci::session& sql, const std::string& id) const { return mark_code_used(sql, id); }

Status Codes::consume(CodePurpose purpose, const std::string& target, const std::string& code,
                      const std::string& address) const {
  auto id = check(purpose, target, code, address);
  if (!id.ok()) return id.failure();
  // Use runs in a second transaction after check; if another request used the code in between, use
  // returns false and the consume fails with wrong_code.
  return db_.transaction(
      [&](soci::session& sql) -> Status { return use(sql, id.value()) ? done() : wrong_code(); });
}

}  // namespace tarnoveli::server::auth
