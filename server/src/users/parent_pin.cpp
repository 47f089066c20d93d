/*
 * Loads the signed-in account and checks or sets its parent PIN, weighing each secret check
 * against two rate limits, one keyed by account id and one by client address. Both verify and set
 * validate the PIN's format first and then load the account through me. A wrong PIN or password is
 * counted on both limits through count_failure. Replacing an existing PIN needs the login
 * password, and the new hash is written in a transaction stamped with the clock's time in
 * milliseconds.
 */
#include "users/parent_pin.hpp"

#include "auth/crypto.hpp"
#include "auth/rules.hpp"

namespace tarnoveli::server::users {

Result<auth::Account> ParentPin::me(const Principal& who) const {
  return context_.db.with_session([&](soci::session& sql) -> Result<auth::Account> {
    auto account = auth::find_account(sql, who.account_id);
    // A principal whose account row can no longer be found is treated as signed out.
    if (!account) return Failure{FailureKind::unauthenticated, "登录已过期，请重新登录"};
    return *account;
  });
}

Status ParentPin::check_limits(const Principal& who, const std::string& address) const {
  // The account limit is checked first; if it refuses, the address limit is not consulted at all.
  if (Status allowed = limiter_.check(auth::limits::pin_account, who.account_id); !allowed.ok())
    return allowed;
  return limiter_.check(auth::limits::pin_address, address);
}

void ParentPin::count_failure(const Principal& who, const std::string& address) const {
  limiter_.hit(auth::limits::pin_account, who.account_id);
  limiter_.hit(auth::limits::pin_address, address);
}

Status ParentPin::verify(const Principal& who, const std::string& pin,
                         const std::string& address) const {
  if (Status valid = auth::check_pin(pin); !valid.ok()) return valid;
  if (Status allowed = check_limits(who, address); !allowed.ok()) return allowed;
  auto account = me(who);
  if (!account.ok()) return account.failure();
  // An account with no PIN yet gets a conflict, and the attempt is not counted as a failure.
  if (!account->pin_hash) return Failure{FailureKind::conflict, "尚未设置家长码", 1};
  if (!auth::verify_secret(*account->pin_hash, pin)) {
    count_failure(who, address);
    return Failure{FailureKind::forbidden, "家长码不正确", 1};
  }
  // Only the account's counter is cleared on success; the address keeps its count.
  limiter_.reset(auth::limits::pin_account, who.account_id);
  return done();
}

Status ParentPin::set(const Principal& who, const std::string& pin,
                      const std::optional<std::string>& password,
                      const std::string& address) const {
  if (Status valid = auth::check_pin(pin); !valid.ok()) return valid;
  auto account = me(who);
  if (!account.ok()) return account.failure();
  bool replacing = account->pin_hash.has_value();
  // A first PIN may be set without a password; changing an existing one may not.
  if (replacing && (!password || password->empty())) {
    return Failure{FailureKind::forbidden, "修改家长码需要验证登录密码", 2};
  }
  // A password sent when none is required is still checked, under the same limits.
  if (password && !password->empty()) {
    if (Status allowed = check_limits(who, address); !allowed.ok()) return allowed;
    if (!auth::verify_secret(account->password_hash, *password)) {
      count_failure(who, address);
      return Failure{FailureKind::forbidden, "登录密码不正确", 3};
    }
  }
  auto hash = auth::hash_secret(pin);
  // When hashing fails nothing is written.
  if (!hash) return Failure::unavailable("服务器繁忙，请稍后再试");
  return context_.db.transaction([&](soci::session& sql) -> Status {
    auth::update_pin_hash(sql, who.account_id, *hash, context_.clock.now_ms());
    return done();
  });
}

}  // namespace tarnoveli::server::users
