// Each token's own row carries what signing a request in needs: rows written before it did are
// filled in by the upgrade, and what ends or locks a session (device removal, an operator disabling
// the account) reaches tokens minted later by a refresh too.
#include <gtest/gtest.h>

#include <chrono>

#include "api_client.hpp"
#include "security/crypto.hpp"
#include "store/database.hpp"
#include "store/migrations.hpp"

using namespace tarnoveli::test;
using nlohmann::json;
using tarnoveli::server::Status;
namespace store = tarnoveli::server::store;
namespace security = tarnoveli::server::security;

namespace {

// Milliseconds since the Unix epoch on the system clock, the unit every seeded timestamp and
// expiry uses, so 3600 * 1000 is one hour.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The schema as it stood before tokens carried their session's facts.
std::vector<store::Migration> schema_up_to(int version) {
  // Keeps the order of store::migrations() and drops every entry numbered above the limit; with 9
  // the database stops at that version.
  std::vector<store::Migration> list;
  for (const store::Migration& migration : store::migrations())
    if (migration.version <= version) list.push_back(migration);
  return list;
}

// An account signed in on one device, as the rows stood then.
void seed_signed_in(soci::session& sql, const std::string& name, int disabled,
                    const std::string& access, const std::string& refresh, long long seen_at) {
  // Expiries count from now, not from seen_at: the access token lives one hour and the refresh
  // token 86400000 ms, one day. Both are therefore still valid even though the device was last
  // seen two hours earlier.
  long long now = now_ms(), access_expires = now + 3600 * 1000, refresh_expires = now + 86400000;
  // Every id is derived from name, so two seeds in one transaction never collide; "kept" gives
  // acct-kept, dev-kept, sess-kept and device_id kept-phone, the value the device list check
  // expects.
  std::string account = "acct-" + name, device = "dev-" + name, session = "sess-" + name;
  // Rows hold only the SHA-256 hex of each token, while the test later sends the plain text such
  // as "kept-access" as the bearer.
  std::string email = name + "@example.cn", access_hash = security::sha256_hex(access),
              refresh_hash = security::sha256_hex(refresh), device_id = name + "-phone";
  // The :u and :e placeholders are each bound once and fill both the display and the key column;
  // disabled comes from the caller as 0 or 1.
  sql << "INSERT INTO accounts (id, username, username_key, email, email_key, phone, "
         "password_hash, disabled, created_at, updated_at) VALUES (:id, :u, :u, :e, :e, '', 'x', "
         ":d, :c, :c)",
      soci::use(account, "id"), soci::use(name, "u"), soci::use(email, "e"),
      soci::use(disabled, "d"), soci::use(now, "c");
  // created_at and last_seen_at both take seen_at, so the later read can tell whether a request
  // moved last_seen_at forward.
  sql << "INSERT INTO devices (id, account_id, device_id, device_name, platform, created_at, "
         "last_seen_at) VALUES (:id, :a, :d, 'phone', 'Linux', :s, :s)",
      soci::use(device, "id"), soci::use(account, "a"), soci::use(device_id, "d"),
      soci::use(seen_at, "s");
  // These use() calls carry no names and bind in placeholder order: id, account, device row, time.
  sql << "INSERT INTO sessions (id, account_id, device_row_id, created_at) VALUES (:s, :a, :d, :c)",
      soci::use(session), soci::use(account), soci::use(device), soci::use(seen_at);
  // A token reaches its account and device only through session_id and the sessions row.
  sql << "INSERT INTO tokens (token_hash, kind, session_id, expires_at) VALUES (:h, 'access', :s, "
         ":e)",
      soci::use(access_hash), soci::use(session), soci::use(access_expires);
  sql << "INSERT INTO tokens (token_hash, kind, session_id, expires_at) VALUES (:h, 'refresh', :s, "
         ":e)",
      soci::use(refresh_hash), soci::use(session), soci::use(refresh_expires);
}

}  // namespace

TEST(TokenRows, AnUpgradedDatabaseKeepsItsDevicesSignedIn) {
  const std::string url = ServerProcess::fresh_database_url();
  // Two hours back, so the EXPECT_GT on last_seen_at can only pass if a request after the upgrade
  // updated it.
  const long long seen_long_ago = now_ms() - 2 * 3600 * 1000;
  {
    // The block's scope closes this handle before the server process opens the same database.
    auto db = store::Database::open(url, 1);
    ASSERT_TRUE(db.ok()) << db.failure().message;
    ASSERT_TRUE(db.value()->migrate(schema_up_to(9)).ok());
    Status seeded = db.value()->transaction([&](soci::session& sql) -> Status {
      seed_signed_in(sql, "kept", 0, "kept-access", "kept-refresh", seen_long_ago);
      // Same shape as "kept" but with disabled set, so it must be refused while "kept" is
      // accepted.
      seed_signed_in(sql, "locked", 1, "locked-access", "locked-refresh", seen_long_ago);
      // A token left behind by a session that is gone never signed anything in.
      long long expires = now_ms() + 3600 * 1000;
      std::string orphan = security::sha256_hex("orphan-access");
      // 'gone' matches no sessions row, so this token's hash is present but leads to no account;
      // it must get 401.
      sql << "INSERT INTO tokens (token_hash, kind, session_id, expires_at) VALUES (:h, 'access', "
             "'gone', :e)",
          soci::use(orphan), soci::use(expires);
      return tarnoveli::server::done();
    });
    ASSERT_TRUE(seeded.ok()) << seeded.failure().message;
  }

  // The server starts on the database left at version 9 with the seeded rows.
  ServerProcess server(ServerOptions{.database_url = url});
  Answer me = call(server, "GET", "/users/me", "kept-access");
  ASSERT_EQ(me.status, 200) << me.text;
  EXPECT_EQ(me.body["data"]["id"], "acct-kept");
  // The first request after the upgrade still records the device as seen.
  Answer devices = call(server, "GET", "/me/devices", "kept-access");
  ASSERT_EQ(devices.status, 200) << devices.text;
  ASSERT_EQ(devices.body["data"].size(), 1u);
  EXPECT_EQ(devices.body["data"][0]["device_id"], "kept-phone");
  // A second handle reads the row directly while the server is still running.
  auto db = store::Database::open(url, 1);
  ASSERT_TRUE(db.ok()) << db.failure().message;
  auto seen =
      db.value()->with_session([](soci::session& sql) -> tarnoveli::server::Result<long long> {
        long long at = 0;
        sql << "SELECT last_seen_at FROM devices WHERE id = 'dev-kept'", soci::into(at);
        return at;
      });
  ASSERT_TRUE(seen.ok());
  EXPECT_GT(seen.value(), seen_long_ago);

  // The seeded refresh token mints a new access token after the upgrade, and that new token must
  // also be accepted.
  Answer refreshed = refresh(server, "kept-refresh");
  ASSERT_EQ(refreshed.status, 200) << refreshed.text;
  EXPECT_EQ(call(server, "GET", "/users/me", refreshed.body["data"]["access_token"]).status, 200);

  Answer locked = call(server, "GET", "/users/me", "locked-access");
  EXPECT_EQ(locked.status, 401);
  // Same code the second test expects for a disabled account.
  EXPECT_EQ(locked.body["code"], 40103);
  EXPECT_EQ(call(server, "GET", "/users/me", "orphan-access").status, 401);
}

TEST(TokenRows, RefreshedTokensFollowTheirDeviceAndTheAccountsDisabledFlag) {
  ServerProcess server;
  // Registering on "phone" and logging in on "laptop" gives the account two devices, each with its
  // own tokens.
  Account account = register_account(server, "follows", "phone");
  Answer laptop = login(server, "follows", account.password, "laptop");
  ASSERT_EQ(laptop.status, 200);
  // Refreshing once makes laptop_access a token minted by refresh rather than by login.
  Answer renewed = refresh(server, laptop.body["data"]["refresh_token"]);
  ASSERT_EQ(renewed.status, 200) << renewed.text;
  const std::string laptop_access = renewed.body["data"]["access_token"];
  ASSERT_EQ(call(server, "GET", "/users/me", laptop_access).status, 200);

  // Disabled and enabled again by hand, as an operator does.
  server.execute_sql("UPDATE accounts SET disabled = 1 WHERE username = 'follows'");
  // Both the phone's login token and the laptop's refreshed token are refused while the flag is
  // set.
  for (const std::string& token : {account.access_token, laptop_access}) {
    Answer refused = call(server, "GET", "/users/me", token);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body["code"], 40103);
  }
  server.execute_sql("UPDATE accounts SET disabled = 0 WHERE username = 'follows'");
  // The laptop token works again once the flag is cleared, so disabling refused the token without
  // revoking it.
  EXPECT_EQ(call(server, "GET", "/users/me", laptop_access).status, 200);

  std::string laptop_row;
  Answer listed = call(server, "GET", "/me/devices", account.access_token);
  // The DELETE path needs the device row's id, found here by matching device_id "laptop".
  for (const json& device : listed.body["data"])
    if (device["device_id"] == "laptop") laptop_row = device["id"];
  ASSERT_FALSE(laptop_row.empty());
  ASSERT_EQ(call(server, "DELETE", "/me/devices/" + laptop_row, account.access_token).status, 200);
  // Removing the laptop ends both its refreshed access token and its refresh token, while the
  // phone's token on the same account keeps working.
  EXPECT_EQ(call(server, "GET", "/users/me", laptop_access).status, 401);
  EXPECT_EQ(refresh(server, renewed.body["data"]["refresh_token"]).status, 401);
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
}
