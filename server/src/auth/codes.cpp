#include "auth/codes.hpp"

#include "security/crypto.hpp"

namespace tarnoveli::server::auth {

namespace {

std::string purpose_name(CodePurpose purpose) {
  return purpose == CodePurpose::registration ? "register" : "reset";
}

// Codes are hashed with their row id, so equal codes never have equal hashes.
std::string code_hash(const std::string& id, const std::string& code) {
  return security::sha256_hex(id + ":" + code);
}

}  // namespace

Failure Codes::wrong_code() {
  return {FailureKind::sign_in_refused, "invalid or expired reset code", 2};
}

Result<std::string> Codes::issue(CodePurpose purpose, const std::string& target) const {
  std::string code = security::six_digit_code(), id = security::new_id(),
              kind = purpose_name(purpose), hash = code_hash(id, code);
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

Result<std::string> Codes::check(CodePurpose purpose, const std::string& target,
                                 const std::string& code) const {
  std::string kind = purpose_name(purpose);
  long long now = clock_.now_ms();
  int most = max_attempts;
  std::string id, hash;
  // Committed whatever the outcome: the try stays counted although the request fails.
  Status counted = db_.transaction([&](soci::session& sql) -> Status {
    soci::indicator found = soci::i_null;
    sql << "UPDATE email_codes SET attempts = attempts + 1 WHERE id = (SELECT id FROM email_codes "
           "WHERE purpose = :p AND target = :t AND used = 0 ORDER BY created_at DESC LIMIT 1) "
           "AND attempts < :most AND expires_at > :now RETURNING id, code_hash",
        soci::use(kind), soci::use(target), soci::use(most), soci::use(now), soci::into(id, found),
        soci::into(hash);
    if (!sql.got_data() || found != soci::i_ok) id.clear();
    return done();
  });
  if (!counted.ok()) return counted.failure();
  if (id.empty() || code.size() != 6 || code_hash(id, code) != hash) return wrong_code();
  return id;
}

bool Codes::use(soci::session& sql, const std::string& id) const {
  soci::statement marked =
      (sql.prepare << "UPDATE email_codes SET used = 1 WHERE id = :id AND used = 0", soci::use(id));
  marked.execute(true);
  return marked.get_affected_rows() == 1;
}

Status Codes::consume(CodePurpose purpose, const std::string& target,
                      const std::string& code) const {
  auto id = check(purpose, target, code);
  if (!id.ok()) return id.failure();
  return db_.transaction(
      [&](soci::session& sql) -> Status { return use(sql, id.value()) ? done() : wrong_code(); });
}

}  // namespace tarnoveli::server::auth
