// The account rules the web UI checks too; the server checks them again.
#pragma once

#include <string>

#include "core/failure.hpp"

namespace tarnoveli::server::accounts {

Status check_username(
    const std::string& username);  // 2-50 of ASCII letters, digits, "_" and CJK ideographs
Status check_password(const std::string& password);  // 6-128 characters
Status check_email(const std::string& email);
Status check_phone(const std::string& phone);
// What sign-in and password reset take as an account: a user name or an e-mail address, so no
// longer than an address (254 bytes) and without NUL; a longer text is refused before it reaches
// a rate limit's key or an index.
Status check_identifier(const std::string& identifier);
Status check_pin(const std::string& pin);  // exactly four decimal digits

}  // namespace tarnoveli::server::accounts
