#include "auth/codes.hpp"

#include "auth/crypto.hpp"

namespace tarnoveli::server::auth {

namespace {

std::string purpose_name(CodePurpose purpose) {
  return purpose == CodePurpose::registration ? "register" : "reset";
}

// Codes are hashed with their row id, so equal codes never have equal hashes.
std::string code_hash(const std::string& id, const std::string& code) {
  return sha256_hex(id + ":" + code);
}

Failure wrong_code() { return {FailureKind::sign_in_refused, "invalid or expired reset code", 2}; }

}  // namespace

Result<std::string> Codes::issue(CodePurpose purpose, const std::string& target) const {
  std::string code = six_digit_code(), id = new_id(), kind = purpose_name(purpose),
              hash = code_hash(id, code);
  long long now = clock_.now_ms(), expires = now + lifetime_ms;
  Status stored = db_.transaction([&](soci::session& sql) -> Status {
    sql << "UPDATE email_codes SET used = 1 WHERE purpose = :p AND target = :t AND used = 0",
        soci::use(kind), soci::use(target);
    long long stale =
        now - 24LL * 3600 * 1000;  // long expired; kept a day for nothing but inspection
    sql << "DELETE FROM email_codes WHERE expires_at < :stale", soci::use(stale);
    sql << "INSERT INTO email_codes (id, purpose, target, code_hash, expires_at, created_at) "
           "VALUES (:id, :p, :t, :h, :e, :c)",
        soci::use(id), soci::use(kind), soci::use(target), soci::use(hash), soci::use(expires),
        soci::use(now);
    return done();
  });
  if (!stored.ok()) return stored.failure();
  return code;
}

Status Codes::consume(CodePurpose purpose, const std::string& target,
                      const std::string& code) const {
  std::string kind = purpose_name(purpose);
  long long now = clock_.now_ms();
  bool wrong = false;
  Status outcome = db_.transaction([&](soci::session& sql) -> Status {
    std::string id, hash;
    long long expires_at = 0;
    int attempts = 0;
    sql << "SELECT id, code_hash, expires_at, attempts FROM email_codes WHERE purpose = :p AND "
           "target = :t "
           "AND used = 0 ORDER BY created_at DESC LIMIT 1",
        soci::use(kind), soci::use(target), soci::into(id), soci::into(hash),
        soci::into(expires_at), soci::into(attempts);
    if (!sql.got_data() || expires_at <= now || attempts >= max_attempts) return wrong_code();
    if (code.size() != 6 || code_hash(id, code) != hash) {
      // Committed on purpose: the try stays counted although the request fails.
      sql << "UPDATE email_codes SET attempts = attempts + 1 WHERE id = :id", soci::use(id);
      wrong = true;
      return done();
    }
    sql << "UPDATE email_codes SET used = 1 WHERE id = :id", soci::use(id);
    return done();
  });
  if (!outcome.ok()) return outcome;
  if (wrong) return wrong_code();
  return done();
}

}  // namespace tarnoveli::server::auth
