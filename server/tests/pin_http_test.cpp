// The parent PIN against the real server: format, set, change only with the password, verify, rate
// limits.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "api_client.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// The PIN is sent as a raw JSON value, so tests can send numbers and null as well as strings.
Answer verify(ServerProcess& server, const Account& account, const json& pin) {
  json body = {{"pin", pin}};
  return call(server, "POST", "/users/me/parent-pin/verify", account.access_token, &body);
}

Answer set_pin(ServerProcess& server, const Account& account, const json& body) {
  return call(server, "PUT", "/users/me/parent-pin", account.access_token, &body);
}

}  // namespace

TEST(ParentPin, FormatIsFourDigits) {
  ServerProcess server;
  Account account = register_account(server, "format", "d", "1234");
  // Too short, too long, a letter, empty, a leading space, full-width digits, a JSON number and
  // null.
  const json bad_pins[] = {"123", "12345", "12a4", "", " 123", "１２３４", 1234, nullptr};
  for (const json& pin : bad_pins) {
    SCOPED_TRACE(pin.dump());
    EXPECT_EQ(verify(server, account, pin).status, 400);
    // The correct password is sent, so the PIN format is the only reason for refusal.
    EXPECT_EQ(set_pin(server, account, {{"pin", pin}, {"password", account.password}}).status, 400);
  }
  // Malformed PINs are not counted as wrong guesses, and changed nothing.
  EXPECT_EQ(verify(server, account, "1234").status, 200);
}

TEST(ParentPin, ChangingAnExistingPinNeedsTheAccountPassword) {
  ServerProcess server;
  Account account = register_account(server, "changer", "d", "1234");
  struct Case {
    std::string name;
    json body;
    int status;
    std::string message;
  };
  // A missing or empty password gives one message, and a wrong password gives a different one.
  const Case cases[] = {
      {"no password", {{"pin", "5678"}}, 403, "修改家长码需要验证登录密码"},
      {"empty password", {{"pin", "5678"}, {"password", ""}}, 403, "修改家长码需要验证登录密码"},
      {"wrong password", {{"pin", "5678"}, {"password", "not-it"}}, 403, "登录密码不正确"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = set_pin(server, account, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body["message"], c.message);
    // After each refused change, the original PIN must still verify.
    EXPECT_EQ(verify(server, account, "1234").status, 200) << "the old PIN still holds";
  }
  Answer changed = set_pin(server, account, {{"pin", "5678"}, {"password", account.password}});
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(verify(server, account, "5678").status, 200);
  expect_refusal(verify(server, account, "1234"), "pin_wrong");
  // A wrong PIN never ends the session (a 401 would sign the user out).
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
}

TEST(ParentPin, AnAccountWithoutAPinSetsOneWithoutPassword) {
  ServerProcess server;
  Account account = register_account(server, "nopin");
  // register_account sets a PIN, so the hash is cleared directly in the database to create an
  // account without one.
  server.execute_sql("UPDATE accounts SET pin_hash = NULL WHERE username = 'nopin'");
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).body["data"]["parent_pin_set"],
            false);
  expect_refusal(verify(server, account, "1234"), "pin_not_set");

  // With no PIN set, the first PIN needs no password.
  ASSERT_EQ(set_pin(server, account, {{"pin", "4321"}}).status, 200);
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).body["data"]["parent_pin_set"],
            true);
  EXPECT_EQ(verify(server, account, "4321").status, 200);
  // From now on a change needs the password.
  EXPECT_EQ(set_pin(server, account, {{"pin", "0000"}}).status, 403);
}

TEST(ParentPin, WrongGuessesAreLimitedPerAccount) {
  ServerProcess server;
  Account account = register_account(server, "guesser", "d1", "1234");
  Account other = register_account(server, "bystander", "d2", "1234");
  // Each of five wrong guesses is answered 403.
  for (const char* guess : {"0000", "1111", "2222", "3333", "4444"}) {
    EXPECT_EQ(verify(server, account, guess).status, 403);
  }
  // The sixth check is refused even with the right PIN, and so is a password check through a PIN
  // change.
  Answer limited = verify(server, account, "1234");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["code"], 42900);
  // A PIN change that checks the password is also refused with 429, so it cannot be used to get
  // around the limit.
  EXPECT_EQ(set_pin(server, account, {{"pin", "5678"}, {"password", account.password}}).status,
            429);
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
  // Another account is unaffected.
  EXPECT_EQ(verify(server, other, "1234").status, 200);
}

TEST(ParentPin, ConcurrentGuessesCannotPassTheLimit) {
  ServerProcess server;
  Account account = register_account(server, "swarm", "d1", "1234");
  std::vector<std::future<int>> guesses;
  // The lambdas capture server and account by reference, which is safe because every future is
  // waited on below before they go out of scope.
  for (int i = 0; i < 32; ++i) {
    guesses.push_back(
        std::async(std::launch::async, [&] { return verify(server, account, "0000").status; }));
  }
  int wrong = 0, limited = 0;
  for (auto& status : guesses) {
    int got = status.get();
    wrong += got == 403;
    limited += got == 429;
  }
  // All 32 concurrent wrong guesses together must yield exactly 5 wrong answers and 27 limited
  // ones, so concurrent checks cannot slip extra guesses past the limit.
  EXPECT_EQ(wrong, 5);
  EXPECT_EQ(limited, 27);
}
