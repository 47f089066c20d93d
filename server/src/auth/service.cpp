#include "auth/service.hpp"

#include <mutex>

#include "auth/crypto.hpp"
#include "auth/rules.hpp"
#include "core/text.hpp"

namespace tarnoveli::server::auth {

namespace {

Failure invalid_credentials() { return {FailureKind::sign_in_refused, "invalid credentials", 1}; }
Failure identifier_exists() {
  return {FailureKind::sign_in_refused, "identifier already exists", 4};
}
Failure hashing_failed() { return Failure::unavailable("服务器繁忙，请稍后再试"); }

// Verifying against this when the account is unknown makes both answers take the same time.
const std::string& decoy_hash() {
  static std::once_flag once;
  static std::string hash;
  std::call_once(once, [] { hash = hash_secret(random_token()).value_or(""); });
  return hash;
}

Status first_failure(std::initializer_list<Status> checks) {
  for (const Status& check : checks) {
    if (!check.ok()) return check;
  }
  return done();
}

}  // namespace

AuthService::AuthService(AppContext& context, std::shared_ptr<Sessions> sessions)
    : context_(context),
      sessions_(std::move(sessions)),
      limiter_(context.db, context.clock),
      codes_(context.db, context.clock) {}

Result<SignedIn> AuthService::login(const LoginInput& input, const std::string& address) const {
  if (trim(input.identifier).empty()) return Failure::invalid("请输入账号", 20);
  if (input.password.empty()) return Failure::invalid("请输入密码", 21);
  if (Status allowed = limiter_.check(limits::login_address, address); !allowed.ok())
    return allowed.failure();

  auto found = context_.db.with_session([&](soci::session& sql) -> Result<std::optional<Account>> {
    return find_account_by_identifier(sql, input.identifier);
  });
  if (!found.ok()) return found.failure();
  std::optional<Account>& account = found.value();
  std::string key = account ? account->id : "unknown:" + ascii_lower(trim(input.identifier));
  if (Status allowed = limiter_.check(limits::login_account, key); !allowed.ok())
    return allowed.failure();

  bool valid = account ? verify_secret(account->password_hash, input.password)
                       : (verify_secret(decoy_hash(), input.password), false);
  if (!valid) {
    limiter_.hit(limits::login_address, address);
    limiter_.hit(limits::login_account, key);
    return invalid_credentials();
  }
  if (account->disabled) return sessions_->disabled_failure();
  limiter_.reset(limits::login_account, key);

  return context_.db.transaction([&](soci::session& sql) -> Result<SignedIn> {
    return SignedIn{sessions_->start(sql, account->id, input.device), *account};
  });
}

Result<SignedIn> AuthService::register_account(const RegisterInput& input,
                                               const std::string& address) const {
  if (Status valid = first_failure({check_username(input.username), check_password(input.password),
                                    check_email(input.email), check_phone(input.phone),
                                    check_pin(input.parent_pin)});
      !valid.ok()) {
    return valid.failure();
  }
  if (Status allowed = limiter_.check(limits::register_address, address); !allowed.ok())
    return allowed.failure();

  auto name_taken = context_.db.with_session(
      [&](soci::session& sql) -> Result<bool> { return username_taken(sql, input.username); });
  if (!name_taken.ok()) return name_taken.failure();
  if (name_taken.value()) return identifier_exists();

  std::string email_key = ascii_lower(input.email);
  if (Status code = codes_.consume(CodePurpose::registration, email_key, input.email_code);
      !code.ok()) {
    limiter_.hit(limits::register_address, address);
    return code.failure();
  }

  auto password_hash = hash_secret(input.password);
  auto pin_hash = hash_secret(input.parent_pin);
  if (!password_hash || !pin_hash) return hashing_failed();

  Account account;
  account.id = new_id();
  account.username = input.username;
  account.email = input.email;
  account.phone = input.phone;
  account.password_hash = *password_hash;
  account.pin_hash = *pin_hash;
  account.created_at = context_.clock.now_ms();
  return context_.db.transaction([&](soci::session& sql) -> Result<SignedIn> {
    if (username_taken(sql, account.username) || email_taken(sql, account.email))
      return identifier_exists();
    insert_account(sql, account, account.created_at);
    return SignedIn{sessions_->start(sql, account.id, input.device), account};
  });
}

Status AuthService::mail_code(const std::string& to, const std::string& subject,
                              const std::string& text) const {
  return context_.mailer.send({to, subject, text});
}

// Checks every limit before counting against any, so a refused request uses up nothing.
Status AuthService::take_code_quota(const std::string& address, const std::string& key) const {
  for (const auto& [limit, bucket] :
       {std::pair{&limits::code_address, address}, std::pair{&limits::code_interval, key},
        std::pair{&limits::code_target, key}}) {
    if (Status allowed = limiter_.check(*limit, bucket); !allowed.ok()) return allowed;
  }
  limiter_.hit(limits::code_address, address);
  limiter_.hit(limits::code_interval, key);
  limiter_.hit(limits::code_target, key);
  return done();
}

Status AuthService::send_register_code(const std::string& purpose, const std::string& email,
                                       const std::string& address) const {
  if (purpose != "register") return Failure::invalid("不支持的验证码用途", 22);
  if (Status valid = check_email(email); !valid.ok()) return valid;
  std::string key = ascii_lower(email);
  if (Status allowed = take_code_quota(address, key); !allowed.ok()) return allowed;

  auto code = codes_.issue(CodePurpose::registration, key);
  if (!code.ok()) return code.failure();
  return mail_code(
      email, "Tarnoveli 注册验证码",
      "您的注册验证码是 " + code.value() + "，10 分钟内有效。如非本人操作，请忽略本邮件。");
}

Status AuthService::forgot_password(const std::string& identifier,
                                    const std::string& address) const {
  std::string key = ascii_lower(trim(identifier));
  if (key.empty()) return Failure::invalid("请输入账号", 20);
  if (Status allowed = take_code_quota(address, key); !allowed.ok()) return allowed;

  auto found = context_.db.with_session([&](soci::session& sql) -> Result<std::optional<Account>> {
    return find_account_by_identifier(sql, identifier);
  });
  if (!found.ok()) return found.failure();
  if (!found.value() || found.value()->disabled) return done();
  const Account& account = *found.value();
  auto code = codes_.issue(CodePurpose::reset, account.id);
  if (!code.ok()) return code.failure();
  return mail_code(account.email, "Tarnoveli 重置密码验证码",
                   "您正在重置账号 " + account.username + " 的密码，验证码是 " + code.value() +
                       "，10 分钟内有效。如非本人操作，请忽略本邮件。");
}

Status AuthService::reset_password(const std::string& identifier, const std::string& code,
                                   const std::string& new_password,
                                   const std::string& address) const {
  if (trim(identifier).empty()) return Failure::invalid("请输入账号", 20);
  if (Status valid = check_password(new_password); !valid.ok()) return valid;
  if (Status allowed = limiter_.check(limits::reset_address, address); !allowed.ok())
    return allowed;

  auto found = context_.db.with_session([&](soci::session& sql) -> Result<std::optional<Account>> {
    return find_account_by_identifier(sql, identifier);
  });
  if (!found.ok()) return found.failure();
  std::string key = found.value() ? found.value()->id : "unknown:" + ascii_lower(trim(identifier));
  if (Status allowed = limiter_.check(limits::reset_account, key); !allowed.ok()) return allowed;

  Status used =
      found.value()
          ? codes_.consume(CodePurpose::reset, key, trim(code))
          : Status(Failure{FailureKind::sign_in_refused, "invalid or expired reset code", 2});
  if (!used.ok()) {
    limiter_.hit(limits::reset_address, address);
    limiter_.hit(limits::reset_account, key);
    return used;
  }
  auto hash = hash_secret(new_password);
  if (!hash) return hashing_failed();
  Status changed = context_.db.transaction([&](soci::session& sql) -> Status {
    update_password_hash(sql, key, *hash, context_.clock.now_ms());
    revoke_account_sessions(sql, key);
    return done();
  });
  if (changed.ok()) limiter_.reset(limits::login_account, key);
  return changed;
}

Status AuthService::logout_all(const Principal& who) const {
  return context_.db.transaction([&](soci::session& sql) -> Status {
    revoke_account_sessions(sql, who.account_id);
    return done();
  });
}

}  // namespace tarnoveli::server::auth
