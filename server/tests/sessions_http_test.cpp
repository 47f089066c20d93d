// Sessions against the real server: refresh rotation and its grace, expiry of access tokens,
// sign-out everywhere, devices and their removal, and that one account never reaches another's.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "api_client.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

// A one-second grace lets the test both use the old token within it and wait past it.
TEST(Sessions, RefreshRotatesWithAShortGraceForTheOldToken) {
  ServerProcess server(ServerOptions{.args = {"--refresh-token-grace", "1"}});
  Account account = register_account(server, "rotating");

  // The first refresh must hand out a new refresh token and a new access token for the same user,
  // and the new access token must already work.
  Answer first = refresh(server, account.refresh_token);
  ASSERT_EQ(first.status, 200) << first.text;
  std::string r1 = first.body["data"]["refresh_token"];
  EXPECT_NE(r1, account.refresh_token);
  EXPECT_NE(first.body["data"]["access_token"], account.access_token);
  EXPECT_EQ(first.body["data"]["user"]["id"], account.user_id);
  EXPECT_EQ(call(server, "GET", "/users/me", first.body["data"]["access_token"]).status, 200);

  // Within the grace the used token still works (a concurrent refresh of the same page).
  Answer concurrent = refresh(server, account.refresh_token);
  ASSERT_EQ(concurrent.status, 200) << concurrent.text;
  std::string r2 = concurrent.body["data"]["refresh_token"];
  // ... and answers the same pair: a used token never mints more.
  EXPECT_EQ(r2, r1);
  EXPECT_EQ(concurrent.body["data"]["access_token"], first.body["data"]["access_token"]);

  // 1.6 s comfortably exceeds the one-second grace, so the original token is now refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  Answer reused = refresh(server, account.refresh_token);
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body["code"], 40100);
  // Both tokens handed out during the grace are good.
  EXPECT_EQ(refresh(server, r1).status, 200);
  EXPECT_EQ(refresh(server, r2).status, 200);

  // An empty token, an unknown one and an overly long one are each refused with 401 rather than an
  // error.
  for (const std::string& bad : {std::string(""), std::string("made-up"), std::string(1000, 'r')}) {
    EXPECT_EQ(refresh(server, bad).status, 401);
  }
}

// Six threads refresh the same token at once. All must succeed and must receive a single
// successor, which the set of successors confirms by having size 1.
TEST(Sessions, ConcurrentRefreshesOfOneTokenAllSucceed) {
  ServerProcess server;
  Account account = register_account(server, "parallel");
  std::vector<std::future<Answer>> refreshes;
  for (int i = 0; i < 6; ++i) {
    refreshes.push_back(
        std::async(std::launch::async, [&] { return refresh(server, account.refresh_token); }));
  }
  std::set<std::string> successors;
  for (auto& answer : refreshes) {
    Answer got = answer.get();
    ASSERT_EQ(got.status, 200) << got.text;
    successors.insert(got.body["data"]["refresh_token"].get<std::string>());
  }
  EXPECT_EQ(successors.size(), 1u);
}

TEST(Sessions, AnExpiredAccessTokenAnswers401AndRefreshRecovers) {
  // A one-second access-token lifetime. The 1.3 s sleep below outlasts it.
  ServerProcess server(ServerOptions{.args = {"--access-token-ttl", "1"}});
  Account account = register_account(server, "expiring");
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  Answer expired = call(server, "GET", "/users/me", account.access_token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["code"], 40100);
  // The 401 answer carries a JSON body, not a bare status.
  EXPECT_NE(expired.content_type.find("application/json"), std::string::npos);

  Answer renewed = refresh(server, account.refresh_token);
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(call(server, "GET", "/users/me", renewed.body["data"]["access_token"]).status, 200);
}

TEST(Sessions, SignOutEverywhereEndsEveryDevice) {
  ServerProcess server;
  // Two sessions on one account, from the phone and the laptop.
  Account account = register_account(server, "everywhere", "phone");
  Answer laptop = login(server, "everywhere", account.password, "laptop");
  ASSERT_EQ(laptop.status, 200);

  // The web UI sends this POST without a body.
  auto client = server.client();
  Answer out = request_raw(client, "POST", "/api/v1/auth/logout-all", "", "", account.access_token);
  ASSERT_EQ(out.status, 200) << out.text;

  // Both access tokens, and then both refresh tokens, must be refused once sign-out is done.
  for (const std::string& token :
       {account.access_token, laptop.body["data"]["access_token"].get<std::string>()}) {
    EXPECT_EQ(call(server, "GET", "/users/me", token).status, 401);
  }
  EXPECT_EQ(refresh(server, account.refresh_token).status, 401);
  EXPECT_EQ(refresh(server, laptop.body["data"]["refresh_token"]).status, 401);
  // Signing in again works, and lists only the new session's device.
  Answer again = login(server, "everywhere", account.password, "tablet");
  ASSERT_EQ(again.status, 200);
  Answer devices = call(server, "GET", "/me/devices", again.body["data"]["access_token"]);
  ASSERT_EQ(devices.body["data"].size(), 1u);
  EXPECT_EQ(devices.body["data"][0]["device_id"], "tablet");
}

// Deleting the laptop's row must end the laptop's access and refresh tokens while the phone's
// session keeps working.
TEST(Sessions, RemovingADeviceEndsOnlyItsSessions) {
  ServerProcess server;
  Account account = register_account(server, "devices", "phone");
  Answer laptop = login(server, "devices", account.password, "laptop");
  ASSERT_EQ(laptop.status, 200);
  std::string laptop_token = laptop.body["data"]["access_token"];

  Answer listed = call(server, "GET", "/me/devices", account.access_token);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["data"].size(), 2u);
  std::string laptop_row;
  for (const json& device : listed.body["data"]) {
    for (const char* field :
         {"id", "device_name", "device_id", "platform", "last_seen_at", "created_at"}) {
      EXPECT_TRUE(device[field].is_string()) << field;
    }
    // The phone registered through the helper is expected to report "Linux", and the laptop an
    // empty platform.
    EXPECT_EQ(device["platform"], device["device_id"] == "phone" ? "Linux" : "");
    if (device["device_id"] == "laptop") laptop_row = device["id"];
  }
  ASSERT_FALSE(laptop_row.empty());

  // Removal goes by the listed row "id", not by the client's device_id.
  Answer removed = call(server, "DELETE", "/me/devices/" + laptop_row, account.access_token);
  ASSERT_EQ(removed.status, 200) << removed.text;
  EXPECT_EQ(call(server, "GET", "/users/me", laptop_token).status, 401);
  EXPECT_EQ(refresh(server, laptop.body["data"]["refresh_token"]).status, 401);
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
  EXPECT_EQ(call(server, "GET", "/me/devices", account.access_token).body["data"].size(), 1u);

  // A second delete of the same row answers 404 with code 40400.
  Answer again = call(server, "DELETE", "/me/devices/" + laptop_row, account.access_token);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body["code"], 40400);
}

TEST(Sessions, OneAccountNeverReachesAnother) {
  ServerProcess server;
  // Distinct PINs, so verifying with Anna's PIN under Bert's token must fail.
  Account anna = register_account(server, "anna", "anna-phone", "1111");
  Account bert = register_account(server, "bert", "bert-phone", "2222");
  std::string anna_device =
      call(server, "GET", "/me/devices", anna.access_token).body["data"][0]["id"];

  // Bert sees only himself and cannot remove Anna's device: it answers as a missing one.
  Answer me = call(server, "GET", "/users/me", bert.access_token);
  EXPECT_EQ(me.body["data"]["id"], bert.user_id);
  Answer devices = call(server, "GET", "/me/devices", bert.access_token);
  ASSERT_EQ(devices.body["data"].size(), 1u);
  EXPECT_EQ(devices.body["data"][0]["device_id"], "bert-phone");
  Answer removal = call(server, "DELETE", "/me/devices/" + anna_device, bert.access_token);
  EXPECT_EQ(removal.status, 404);
  EXPECT_EQ(call(server, "GET", "/users/me", anna.access_token).status, 200);

  // PINs are per account.
  json anna_pin = {{"pin", "1111"}};
  // Bert's PIN is 2222, so "1111" is refused with 403, while the same PIN succeeds for Anna.
  EXPECT_EQ(
      call(server, "POST", "/users/me/parent-pin/verify", bert.access_token, &anna_pin).status,
      403);
  EXPECT_EQ(
      call(server, "POST", "/users/me/parent-pin/verify", anna.access_token, &anna_pin).status,
      200);

  // Bert signing out everywhere leaves Anna signed in.
  auto client = server.client();
  ASSERT_EQ(
      request_raw(client, "POST", "/api/v1/auth/logout-all", "", "", bert.access_token).status,
      200);
  EXPECT_EQ(call(server, "GET", "/users/me", anna.access_token).status, 200);
  EXPECT_EQ(call(server, "GET", "/users/me", bert.access_token).status, 401);
}
