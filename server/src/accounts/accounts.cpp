/*
 * Reads and writes rows of the accounts table through a session the caller passes, so every call
 * runs inside whatever transaction the caller has opened. Both lookups share one column list and
 * one fetch helper, which turns the first matching row into an Account. The uniqueness checks and
 * the insert all work on lowercased key columns, so names that differ only in ASCII case collide.
 * The writes stamp updated_at from the caller's millisecond time. user_json builds the sign-in
 * user object and leaves out both hashes.
 */
#include "accounts/accounts.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"

namespace tarnoveli::server::accounts {

namespace {

// The column order fixes the indexes that fetch reads, from 0 for id to 7 for created_at, so
// reordering the columns means moving both. The trailing space lets a WHERE clause be appended
// directly.
constexpr const char* columns =
    "SELECT id, username, email, phone, password_hash, pin_hash, disabled, created_at FROM "
    "accounts ";

// execute(true) fetches at most one row into `row`. When nothing matches, got_data is false and
// the answer is no account.
std::optional<Account> fetch(soci::statement& statement, soci::row& row) {
  statement.execute(true);
  if (!statement.got_data()) return std::nullopt;
  Account account;
  account.id = row.get<std::string>(0);
  account.username = row.get<std::string>(1);
  account.email = row.get<std::string>(2);
  account.phone = row.get<std::string>(3);
  account.password_hash = row.get<std::string>(4);
  // pin_hash is nullable. A NULL column leaves the optional empty instead of being read as a
  // string.
  if (row.get_indicator(5) == soci::i_ok) account.pin_hash = row.get<std::string>(5);
  // disabled is stored as an integer, and any nonzero value counts as disabled.
  account.disabled = row.get<int>(6) != 0;
  account.created_at = row.get<long long>(7);
  return account;
}

}  // namespace

std::optional<Account> find_account_by_identifier(soci::session& sql,
                                                  const std::string& identifier) {
  std::string key = ascii_lower(trim(identifier));
  soci::row row;
  soci::statement statement =
      (sql.prepare << std::string(columns) + "WHERE username_key = :k OR email_key = :k2",
       soci::use(key, "k"), soci::use(key, "k2"), soci::into(row));
  return fetch(statement, row);
}

std::optional<Account> find_account(soci::session& sql, const std::string& id) {
  soci::row row;
  soci::statement statement =
      (sql.prepare << std::string(columns) + "WHERE id = :id", soci::use(id), soci::into(row));
  return fetch(statement, row);
}

bool username_taken(soci::session& sql, const std::string& username) {
  // The name is lowercased but not trimmed, unlike the lookup in find_account_by_identifier.
  std::string key = ascii_lower(username);
  int count = 0;
  sql << "SELECT COUNT(*) FROM accounts WHERE username_key = :k", soci::use(key), soci::into(count);
  return count > 0;
}

bool email_taken(soci::session& sql, const std::string& email) {
  std::string key = ascii_lower(email);
  int count = 0;
  sql << "SELECT COUNT(*) FROM accounts WHERE email_key = :k", soci::use(key), soci::into(count);
  return count > 0;
}

void insert_account(soci::session& sql, const Account& account, std::int64_t now_ms) {
  std::string username_key = ascii_lower(account.username), email_key = ascii_lower(account.email);
  // An absent PIN binds an empty string with a null indicator, so the column stores NULL rather
  // than an empty string.
  std::string pin = account.pin_hash.value_or("");
  soci::indicator pin_indicator = account.pin_hash ? soci::i_ok : soci::i_null;
  int disabled = account.disabled ? 1 : 0;
  // The millisecond time is copied into a long long for binding. The same value fills both
  // created_at and updated_at.
  long long now = now_ms;
  sql << "INSERT INTO accounts (id, username, username_key, email, email_key, phone, "
         "password_hash, pin_hash, "
         "disabled, created_at, updated_at) VALUES (:id, :u, :uk, :e, :ek, :p, :ph, :pin, :d, :c, "
         ":m)",
      soci::use(account.id), soci::use(account.username), soci::use(username_key),
      soci::use(account.email), soci::use(email_key), soci::use(account.phone),
      soci::use(account.password_hash), soci::use(pin, pin_indicator), soci::use(disabled),
      soci::use(now), soci::use(now);
}

void update_password_hash(soci::session& sql, const std::string& id, const std::string& hash,
                          std::int64_t now_ms) {
  long long now = now_ms;
  sql << "UPDATE accounts SET password_hash = :h, updated_at = :m WHERE id = :id", soci::use(hash),
      soci::use(now), soci::use(id);
}

void update_pin_hash(soci::session& sql, const std::string& id, const std::string& hash,
                     std::int64_t now_ms) {
  long long now = now_ms;
  sql << "UPDATE accounts SET pin_hash = :h, updated_at = :m WHERE id = :id", soci::use(hash),
      soci::use(now), soci::use(id);
}

Json user_json(const Account& account) {
  Json user = Json::object();
  user["id"] = account.id;
  user["username"] = account.username;
  user["email"] = account.email;
  user["phone"] = account.phone;
  // The stored millisecond time is turned into local ISO text for the answer.
  user["created_at"] = iso_local(account.created_at);
  return user;
}

}  // namespace tarnoveli::server::accounts
