/*
 * Checks and stores the account's parent PIN, and serves the account's own record. Both verify and
 * set begin by checking the PIN's format and loading the current account through me. Secret checks
 * go through take_try before they are compared and give_back_try after they match, so only wrong
 * tries use up the per-account and per-address limits. set writes the new hash in a transaction
 * with the clock's current time.
 */
#include "parent_pin/parent_pin.hpp"

#include "accounts/rules.hpp"
#include "core/error_codes.hpp"
#include "security/crypto.hpp"

namespace tarnoveli::server::parent_pin {

Result<accounts::Account> ParentPin::me(const Principal& who) const {
  // An account that no longer exists is treated as an expired sign-in, not as a missing record.
  return db_.with_session([&](soci::session& sql) -> Result<accounts::Account> {
    auto account = accounts::find_account(sql, who.account_id);
    if (!account) return Failure{FailureKind::unauthenticated, "登录已过期，请重新登录"};
    return *account;
  });
}

Status ParentPin::take_try(const Principal& who, const std::string& address) const {
  // One try is taken from both the account's limit and the client address's limit together; the
  // check is refused if either is used up.
  return limiter_.take_all({{&security::limits::pin_account, who.account_id},
                            {&security::limits::pin_address, address}});
}

// Only wrong tries count.
void ParentPin::give_back_try(const Principal& who, const std::string& address) const {
  // A success clears the account's count completely but returns only one try to the address, so
  // wrong guesses from that address against other accounts still count.
  limiter_.reset(security::limits::pin_account, who.account_id);
  limiter_.give_back(security::limits::pin_address, address);
}

Status ParentPin::verify(const Principal& who, const std::string& pin,
                         const std::string& address) const {
  if (Status valid = accounts::check_pin(pin); !valid.ok()) return valid;
  auto account = me(who);
  if (!account.ok()) return account.failure();
  // An account with no PIN set is reported before any try is taken, so asking about it costs
  // nothing.
  if (!account->pin_hash) return Failure::of(codes::pin_not_set);
  if (Status allowed = take_try(who, address); !allowed.ok()) return allowed;
  // A wrong PIN returns before give_back_try, which leaves the try used up.
  if (!security::verify_secret(*account->pin_hash, pin)) return Failure::of(codes::pin_wrong);
  give_back_try(who, address);
  return done();
}

Status ParentPin::set(const Principal& who, const std::string& pin,
                      const std::optional<std::string>& password,
                      const std::string& address) const {
  if (Status valid = accounts::check_pin(pin); !valid.ok()) return valid;
  auto account = me(who);
  if (!account.ok()) return account.failure();
  bool replacing = account->pin_hash.has_value();
  // Replacing an existing PIN requires the password; an empty password counts as none.
  if (replacing && (!password || password->empty())) {
    return Failure::of(codes::pin_change_needs_password);
  }
  // A password sent when no PIN exists yet is still checked under the same limits, and a wrong one
  // stops the change.
  if (password && !password->empty()) {
    if (Status allowed = take_try(who, address); !allowed.ok()) return allowed;
    if (!security::verify_secret(account->password_hash, *password))
      return Failure::of(codes::password_wrong);
    give_back_try(who, address);
  }
  auto hash = security::hash_secret(pin);
  // A failed hash leaves the stored PIN unchanged and reports the server as busy.
  if (!hash) return Failure::unavailable("服务器繁忙，请稍后再试");
  return db_.transaction([&](soci::session& sql) -> Status {
    accounts::update_pin_hash(sql, who.account_id, *hash, clock_.now_ms());
    return done();
  });
}

}  // namespace tarnoveli::server::parent_pin
