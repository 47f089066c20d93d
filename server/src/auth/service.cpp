/*
 * Implements the account flows behind the auth routes: sign-in, registration with an e-mailed
 * code, sending codes, password reset and signing out everywhere. The flows check their input
 * first and take their database-kept rate limits before any password or code is compared. They
 * read with a plain session and write inside one transaction. Hits that should count only failures
 * are taken up front and given back, or the limit reset, once the secret proves right. Sessions
 * makes the tokens and Codes issues and checks the mailed codes, both over the same database and
 * clock.
 */
#include "auth/service.hpp"

#include <mutex>

#include "accounts/rules.hpp"
#include "core/error_codes.hpp"
#include "core/text.hpp"
#include "security/crypto.hpp"
#include "sessions/session_store.hpp"

namespace tarnoveli::server::auth {

namespace {

Failure invalid_credentials() { return Failure::of(codes::invalid_credentials); }
Failure identifier_exists() { return Failure::of(codes::identifier_taken); }
Failure hashing_failed() { return Failure::unavailable("服务器繁忙，请稍后再试"); }

// Verifying against this when the account is unknown makes both answers take the same time.
const std::string& decoy_hash() {
  static std::once_flag once;
  static std::string hash;
  // The hashed secret is random and then discarded, so no password can match the decoy; call_once
  // makes it once per process even under concurrent first requests.
  std::call_once(once, [] { hash = security::hash_secret(security::random_token()).value_or(""); });
  return hash;
}

// Trimmed and lower-cased, so "Alice " and "alice" share one login limit.
std::string identifier_key(const std::string& identifier) { return ascii_lower(trim(identifier)); }

// A limit's key for what one client address asks about one name or e-mail address.
std::string source_key(const std::string& address, const std::string& key) {
  return address + "|" + key;
}

// Returns the first failing check in list order. Every check in the list has already run, since
// the list is built before the call.
Status first_failure(std::initializer_list<Status> checks) {
  for (const Status& check : checks) {
    if (!check.ok()) return check;
  }
  return done();
}

}  // namespace

AuthService::AuthService(store::Database& db, const Clock& clock, mail::Mailer& mailer,
                         std::shared_ptr<Sessions> sessions)
    : db_(db),
      clock_(clock),
      mailer_(mailer),
      sessions_(std::move(sessions)),
      limiter_(db, clock),
      codes_(db, clock) {}

Result<SignedIn> AuthService::login(const LoginInput& input, const std::string& address) const {
  if (Status valid = accounts::check_identifier(input.identifier); !valid.ok())
    return valid.failure();
  if (input.password.empty()) return Failure::of(codes::password_missing);
  auto found =
      db_.with_session([&](soci::session& sql) -> Result<std::optional<accounts::Account>> {
        return accounts::find_account_by_identifier(sql, input.identifier);
      });
  if (!found.ok()) return found.failure();
  std::optional<accounts::Account>& account = found.value();
  // Keyed by the name as typed, not by the account it names: a limit reached under a user name
  // then says nothing about which e-mail address belongs to it. Anyone can reach that limit by
  // name, so a device that shows a refresh token of the account is held only to the address limit:
  // guessing through it needs the token first.
  std::string key = identifier_key(input.identifier);
  // Only an existing account can have a device of its own, so an unknown name always takes both
  // limits.
  const bool own_device =
      account && sessions_->holds_refresh_token(account->id, input.refresh_token);
  Status allowed = own_device ? limiter_.take(security::limits::login_address, address)
                              : limiter_.take_all({{&security::limits::login_address, address},
                                                   {&security::limits::login_account, key}});
  if (!allowed.ok()) return allowed.failure();
  bool valid = account ? security::verify_secret(account->password_hash, input.password)
                       : (security::verify_secret(decoy_hash(), input.password), false);
  if (!valid) return invalid_credentials();
  // Only wrong passwords count.
  limiter_.give_back(security::limits::login_address, address);
  limiter_.reset(security::limits::login_account, key);
  // Disabled is reported only after a correct password, so a wrong password never learns that the
  // account is disabled.
  if (account->disabled) return sessions_->disabled_failure();

  // The account was read outside this transaction; start locks the account row inside it before
  // writing any session.
  return db_.transaction([&](soci::session& sql) -> Result<SignedIn> {
    return SignedIn{sessions_->start(sql, account->id, input.device), *account};
  });
}

Result<SignedIn> AuthService::register_account(const RegisterInput& input,
                                               const std::string& address) const {
  // Every field's format is checked before any limit is taken, so a malformed request costs
  // nothing against the address limit.
  if (Status valid = first_failure(
          {accounts::check_username(input.username), accounts::check_password(input.password),
           accounts::check_email(input.email), accounts::check_phone(input.phone),
           accounts::check_pin(input.parent_pin)});
      !valid.ok()) {
    return valid.failure();
  }
  // The code comes first and every try counts, a taken name too: otherwise anyone could ask which
  // user names exist, as fast as they like.
  if (Status allowed = limiter_.take(security::limits::register_address, address); !allowed.ok())
    return allowed.failure();
  // The code is only checked here, against the lower-cased address; it is spent inside the
  // transaction below, once the name is known to be free.
  auto code =
      codes_.check(CodePurpose::registration, ascii_lower(input.email), input.email_code, address);
  if (!code.ok()) return code.failure();
  auto name_taken = db_.with_session([&](soci::session& sql) -> Result<bool> {
    return accounts::username_taken(sql, input.username);
  });
  if (!name_taken.ok()) return name_taken.failure();
  if (name_taken.value()) return identifier_exists();
  // Only a request whose code was right and whose name was free gets its hit back; a wrong code or
  // a taken name stays counted.
  limiter_.give_back(security::limits::register_address, address);

  auto password_hash = security::hash_secret(input.password);
  auto pin_hash = security::hash_secret(input.parent_pin);
  // If either hash fails, nothing is written and the code is not spent.
  if (!password_hash || !pin_hash) return hashing_failed();

  accounts::Account account;
  account.id = security::new_id();
  account.username = input.username;
  account.email = input.email;
  account.phone = input.phone;
  account.password_hash = *password_hash;
  account.pin_hash = *pin_hash;
  account.created_at = clock_.now_ms();
  return db_.transaction([&](soci::session& sql) -> Result<SignedIn> {
    // Name and e-mail are checked again inside the transaction, since another registration may
    // have claimed one since the check above; the e-mail is checked only here.
    if (accounts::username_taken(sql, account.username) ||
        accounts::email_taken(sql, account.email))
      return identifier_exists();
    // The code is spent in the same transaction that inserts the account; if it can no longer be
    // used, the answer is wrong_code.
    if (!codes_.use(sql, code.value())) return Codes::wrong_code();
    accounts::insert_account(sql, account, account.created_at);
    return SignedIn{sessions_->start(sql, account.id, input.device), account};
  });
}

Status AuthService::mail_code(const std::string& to, const std::string& subject,
                              const std::string& text) const {
  return mailer_.send({to, subject, text});
}

// Counts all requests from the address, and, per address and target together, the short interval
// and the longer count. Anyone else asking about the same target is counted apart.
Status AuthService::take_code_quota(const std::string& address, const std::string& key) const {
  const std::string asked = source_key(address, key);
  return limiter_.take_all({{&security::limits::code_address, address},
                            {&security::limits::code_interval, asked},
                            {&security::limits::code_target, asked}});
}

Status AuthService::send_register_code(const std::string& purpose, const std::string& email,
                                       const std::string& address) const {
  // Only the register purpose is served here; reset codes are sent by forgot_password.
  if (purpose != "register") return Failure::of(codes::code_purpose_unknown);
  if (Status valid = accounts::check_email(email); !valid.ok()) return valid;
  std::string key = ascii_lower(email);
  // The quota is taken before the code is issued, so a request whose mail then fails still counts.
  if (Status allowed = take_code_quota(address, key); !allowed.ok()) return allowed;

  auto code = codes_.issue(CodePurpose::registration, key, address);
  if (!code.ok()) return code.failure();
  return mail_code(
      email, "Tarnoveli 注册验证码",
      "您的注册验证码是 " + code.value() + "，10 分钟内有效。如非本人操作，请忽略本邮件。");
}

Status AuthService::forgot_password(const std::string& identifier,
                                    const std::string& address) const {
  if (Status valid = accounts::check_identifier(identifier); !valid.ok()) return valid;
  std::string key = identifier_key(identifier);
  // The quota is taken before the lookup, so known and unknown identifiers cost the same.
  if (Status allowed = take_code_quota(address, key); !allowed.ok()) return allowed;

  auto found =
      db_.with_session([&](soci::session& sql) -> Result<std::optional<accounts::Account>> {
        return accounts::find_account_by_identifier(sql, identifier);
      });
  if (!found.ok()) return found.failure();
  // An unknown or disabled account answers done with no mail sent, the same answer as a sent code.
  if (!found.value() || found.value()->disabled) return done();
  const accounts::Account& account = *found.value();
  // Reset codes are keyed by account id, not by what was typed, so a code asked for by user name
  // also works when the reset names the e-mail.
  auto code = codes_.issue(CodePurpose::reset, account.id, address);
  if (!code.ok()) return code.failure();
  return mail_code(account.email, "Tarnoveli 重置密码验证码",
                   "您正在重置账号 " + account.username + " 的密码，验证码是 " + code.value() +
                       "，10 分钟内有效。如非本人操作，请忽略本邮件。");
}

Status AuthService::reset_password(const std::string& identifier, const std::string& code,
                                   const std::string& new_password,
                                   const std::string& address) const {
  if (Status valid = accounts::check_identifier(identifier); !valid.ok()) return valid;
  if (Status valid = accounts::check_password(new_password); !valid.ok()) return valid;
  // The limits come before the code is compared, so a refused try uses up none of the code's; they
  // count per client address (and name), so no stranger runs them up for the account's owner.
  const std::string source = source_key(address, identifier_key(identifier));
  if (Status allowed = limiter_.take_all(
          {{&security::limits::reset_address, address}, {&security::limits::reset_source, source}});
      !allowed.ok())
    return allowed;

  auto found =
      db_.with_session([&](soci::session& sql) -> Result<std::optional<accounts::Account>> {
        return accounts::find_account_by_identifier(sql, identifier);
      });
  if (!found.ok()) return found.failure();
  // An unknown identifier answers wrong_code, exactly as a wrong code for a real account does.
  if (!found.value()) return Codes::wrong_code();
  const accounts::Account& account = *found.value();
  if (Status used = codes_.consume(CodePurpose::reset, account.id, trim(code), address); !used.ok())
    return used;
  // Only after the code is spent is the address hit given back and the per-source count cleared.
  limiter_.give_back(security::limits::reset_address, address);
  limiter_.reset(security::limits::reset_source, source);

  auto hash = security::hash_secret(new_password);
  if (!hash) return hashing_failed();
  // The password change and the end of all sessions are written in one transaction, so either both
  // are kept or neither.
  Status changed = db_.transaction([&](soci::session& sql) -> Status {
    accounts::update_password_hash(sql, account.id, *hash, clock_.now_ms());
    sessions::revoke_account_sessions(sql, account.id);
    return done();
  });
  if (changed.ok()) {
    // Clears the login limits kept under both the user name and the e-mail, lower-cased as login
    // keys them, since either may have been used to sign in.
    for (const std::string& name : {account.username, account.email})
      limiter_.reset(security::limits::login_account, identifier_key(name));
  }
  return changed;
}

// Revokes every session of the caller's account, including the one making this request.
Status AuthService::logout_all(const Principal& who) const {
  return db_.transaction([&](soci::session& sql) -> Status {
    sessions::revoke_account_sessions(sql, who.account_id);
    return done();
  });
}

}  // namespace tarnoveli::server::auth
