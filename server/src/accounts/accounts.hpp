// Storage of accounts. Functions take a session so that callers choose the transaction.
#pragma once

#include <soci/soci.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/failure.hpp"

namespace tarnoveli::server::accounts {

struct Account {
  std::string id;
  std::string username;
  std::string email;
  std::string phone;
  std::string password_hash;
  std::optional<std::string> pin_hash;
  bool disabled = false;
  std::int64_t created_at = 0;  // ms
};

// By user name or e-mail, ignoring ASCII case.
std::optional<Account> find_account_by_identifier(soci::session& sql,
                                                  const std::string& identifier);
std::optional<Account> find_account(soci::session& sql, const std::string& id);
bool username_taken(soci::session& sql, const std::string& username);
bool email_taken(soci::session& sql, const std::string& email);
void insert_account(soci::session& sql, const Account& account, std::int64_t now_ms);
void update_password_hash(soci::session& sql, const std::string& id, const std::string& hash,
                          std::int64_t now_ms);
void update_pin_hash(soci::session& sql, const std::string& id, const std::string& hash,
                     std::int64_t now_ms);

// The user object of a sign-in answer.
Json user_json(const Account& account);

}  // namespace tarnoveli::server::accounts
