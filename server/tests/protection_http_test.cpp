// Protection mode against the real server: kept per account and device, changed only with the
// parent PIN, whose wrong guesses count against the same limit as the PIN check.
#include <gtest/gtest.h>

#include "api_client.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// Appends the query as given, so callers pass "?device_id=..." already percent-encoded, or an
// empty text to send no device at all.
Answer read(ServerProcess& server, const Account& account, const std::string& query) {
  return call(server, "GET", "/protection/config" + query, account.access_token);
}

Answer change(ServerProcess& server, const Account& account, const json& body) {
  return call(server, "PUT", "/protection/config", account.access_token, &body);
}

// Builds a valid update body. Tests break it by erasing or replacing one field, and the PIN is
// JSON so that nullptr can be sent as JSON null.
json turn(const std::string& device, bool enabled, const json& pin) {
  return {{"device_id", device},
          {"enabled", enabled},
          {"settings", json::object()},
          {"parent_pin", pin}};
}

}  // namespace

TEST(Protection, KeptPerAccountAndDeviceAndChangedWithThePin) {
  ServerProcess server;
  Account anna = register_account(server, "anna", "d1", "1234");
  Account bert = register_account(server, "bert", "d2", "9876");
  // A device that was never changed reads as disabled, answered as an object holding only enabled.
  EXPECT_EQ(read(server, anna, "?device_id=laptop").body["data"], json({{"enabled", false}}));

  // The PIN is the one anna registered with, so the change is accepted and the new state is echoed
  // back.
  Answer on = change(server, anna, turn("laptop", true, "1234"));
  ASSERT_EQ(on.status, 200) << on.text;
  EXPECT_EQ(on.body["data"], json({{"enabled", true}}));
  EXPECT_EQ(read(server, anna, "?device_id=laptop").body["data"]["enabled"], true);
  // Another device of the same account and the same device id of another account are apart.
  EXPECT_EQ(read(server, anna, "?device_id=tablet").body["data"]["enabled"], false);
  // Bert's laptop stays off, because the state is kept for the account and the device together.
  EXPECT_EQ(read(server, bert, "?device_id=laptop").body["data"]["enabled"], false);
  // An id with characters that need encoding is one device like any other.
  ASSERT_EQ(change(server, anna, turn("a b&c", true, "1234")).status, 200);
  // The id is read back with the space as %20 and the & as %26. An unencoded & would split the
  // query.
  EXPECT_EQ(read(server, anna, "?device_id=a%20b%26c").body["data"]["enabled"], true);

  // Turning protection off needs the PIN just as turning it on does.
  Answer off = change(server, anna, turn("laptop", false, "1234"));
  ASSERT_EQ(off.status, 200) << off.text;
  EXPECT_EQ(read(server, anna, "?device_id=laptop").body["data"]["enabled"], false);
}

TEST(Protection, RefusalsChangeNothing) {
  ServerProcess server;
  Account account = register_account(server, "careful", "d1", "1234");
  struct Case {
    std::string name;
    json body;
    int status;
    std::string message;
  };
  // Each bad body differs from a valid one in one field only, so each refusal is down to that
  // field.
  json no_device = turn("laptop", true, "1234");
  no_device.erase("device_id");
  json not_boolean = turn("laptop", true, "1234");
  not_boolean["enabled"] = "yes";
  json settings_text = turn("laptop", true, "1234");
  settings_text["settings"] = "{}";
  // Only the wrong PIN gets 403. Every malformed body gets 400, and cases with an empty message
  // check only the status.
  const Case cases[] = {
      {"a wrong PIN", turn("laptop", true, "0000"), 403, "家长码不正确"},
      {"a PIN of three digits", turn("laptop", true, "123"), 400, ""},
      {"no PIN", turn("laptop", true, nullptr), 400, ""},
      {"no device", no_device, 400, ""},
      {"an empty device", turn("", true, "1234"), 400, "缺少设备标识"},
      {"enabled as text", not_boolean, 400, "enabled 必须是布尔值"},
      {"settings as text", settings_text, 400, "settings 必须是对象"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = change(server, account, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.text;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.body["message"], c.message);
    }
    // After every refusal, the wrong PIN included, the laptop still reads as disabled.
    EXPECT_EQ(read(server, account, "?device_id=laptop").body["data"]["enabled"], false);
  }
  // A read with no device_id is refused with 400, and one without a token with 401.
  EXPECT_EQ(read(server, account, "").status, 400);
  EXPECT_EQ(call(server, "GET", "/protection/config?device_id=laptop", "").status, 401);
}

TEST(Protection, WrongPinsShareTheLimitOfThePinCheck) {
  ServerProcess server;
  Account account = register_account(server, "guessing", "d1", "1234");
  // Three wrong PINs go through the protection change, and two more follow through the parent-pin
  // verify route, all counted against one limit.
  for (const char* guess : {"0000", "1111", "2222"})
    EXPECT_EQ(change(server, account, turn("laptop", true, guess)).status, 403);
  json wrong = {{"pin", "3333"}};
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        call(server, "POST", "/users/me/parent-pin/verify", account.access_token, &wrong).status,
        403);
  // After those five wrong guesses even the correct PIN is refused with 429.
  Answer limited = change(server, account, turn("laptop", true, "1234"));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(read(server, account, "?device_id=laptop").body["data"]["enabled"], false);
  // The limit blocks only PIN checks: other requests with the same token still succeed.
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
}
