// Accounts and sign-in: registration with an e-mailed code, sign-in, refresh, password reset,
// sign-out everywhere.
#pragma once

#include <memory>
#include <string>

#include "auth/codes.hpp"
#include "auth/sessions.hpp"
#include "core/clock.hpp"
#include "mail/mailer.hpp"
#include "security/rate_limiter.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::auth {

struct RegisterInput {
  std::string username, password, email, phone, email_code, parent_pin;
  devices::DeviceInfo device;
};

struct LoginInput {
  std::string identifier, password;
  devices::DeviceInfo device;
  std::string refresh_token;  // the device's own from an earlier sign-in, if it still has one
};

class AuthService {
 public:
  AuthService(store::Database& db, const Clock& clock, mail::Mailer& mailer,
              std::shared_ptr<Sessions> sessions);

  // `address` is the client's network address, for the per-address rate limits.
  Result<SignedIn> register_account(const RegisterInput& input, const std::string& address) const;
  Result<SignedIn> login(const LoginInput& input, const std::string& address) const;
  Result<SignedIn> refresh(const std::string& refresh_token) const {
    return sessions_->refresh(refresh_token);
  }
  Status send_register_code(const std::string& purpose, const std::string& email,
                            const std::string& address) const;
  // Answers the same whether or not the account exists, so that it reveals no accounts.
  Status forgot_password(const std::string& identifier, const std::string& address) const;
  // A new password ends every session of the account.
  Status reset_password(const std::string& identifier, const std::string& code,
                        const std::string& new_password, const std::string& address) const;
  Status logout_all(const Principal& who) const;

 private:
  Status mail_code(const std::string& to, const std::string& subject,
                   const std::string& text) const;
  Status take_code_quota(const std::string& address, const std::string& key) const;

  store::Database& db_;
  const Clock& clock_;
  mail::Mailer& mailer_;
  std::shared_ptr<Sessions> sessions_;
  security::RateLimiter limiter_;
  Codes codes_;
};

}  // namespace tarnoveli::server::auth
