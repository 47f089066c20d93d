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
Status check_pin(const std::string& pin);  // exactly four decimal digits

}  // namespace tarnoveli::server::accounts
