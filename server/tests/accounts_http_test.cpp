// Accounts against the real server: registration through the mail spool, sign-in, password reset,
// the disabled account, and the limits on codes.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <vector>

#include "api_client.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// A body that passes every registration check once a valid code is given; tests override single
// fields with json::update.
json registration(const std::string& username, const std::string& email, const std::string& code) {
  return {{"username", username},   {"password", "secret1"}, {"email", email},
          {"phone", "13800000000"}, {"email_code", code},    {"parent_pin", "1234"},
          {"device_id", "d1"},      {"device_name", "test"}};
}

// Asks for a register code, asserts the answer carries no code, and reads the code from the
// server's mail spool instead.
std::string send_code(ServerProcess& server, const std::string& email) {
  auto client = server.client();
  json body = {{"purpose", "register"}, {"email", email}};
  Answer sent = request(client, "POST", "/api/v1/auth/email-code", &body);
  EXPECT_EQ(sent.status, 200) << sent.text;
  EXPECT_TRUE(sent.body["data"].is_null()) << "a code must never be in an answer";
  return server.latest_code(email);
}

}  // namespace

TEST(Accounts, RegistrationThroughTheMailSpool) {
  ServerProcess server;
  // The same mixed-case address is used for the code and for the registration.
  std::string code = send_code(server, "Mei@Example.cn");
  auto mails = server.mail("Mei@Example.cn");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_FALSE(mails[0]["subject"].get<std::string>().empty());
  EXPECT_FALSE(mails[0]["sent_at"].get<std::string>().empty());
  ASSERT_EQ(code.size(), 6u);

  auto client = server.client();
  json body = registration("美美_01", "Mei@Example.cn", code);
  Answer answer = request(client, "POST", "/api/v1/auth/register", &body);
  ASSERT_EQ(answer.status, 200) << answer.text;
  const json& data = answer.body["data"];
  EXPECT_EQ(answer.body["code"], 0);
  EXPECT_TRUE(data["access_token"].is_string());
  EXPECT_TRUE(data["refresh_token"].is_string());
  EXPECT_TRUE(data["user"]["id"].is_string());
  EXPECT_EQ(data["user"]["username"], "美美_01");

  Answer me = call(server, "GET", "/users/me", data["access_token"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["data"]["id"], data["user"]["id"]);
  // The PIN given at registration shows up as set on the account.
  EXPECT_EQ(me.body["data"]["parent_pin_set"], true);

  // The code is used up.
  json again = registration("another", "Mei@Example.cn", code);
  Answer reuse = request(client, "POST", "/api/v1/auth/register", &again);
  EXPECT_EQ(reuse.status, 401);
  // A bad or spent registration code gets the same message that a bad password-reset code gets.
  EXPECT_EQ(reuse.body["message"], "invalid or expired reset code");
}

TEST(Accounts, RegistrationRefusals) {
  ServerProcess server;
  register_account(server, "taken");
  auto client = server.client();
  // One refusal: the fields that differ from a valid registration and the expected status and
  // message.
  struct Case {
    std::string name;
    json changes;  // applied over a valid registration
    int status;
    std::string message;
  };
  // The length and character cases all share the user-name message, and a name taken in any letter
  // case gets 401.
  const Case cases[] = {
      {"one-letter name", {{"username", "a"}}, 400, "用户名只能包含中文、英文字母、数字和下划线"},
      {"hyphen in name", {{"username", "a-b"}}, 400, "用户名只能包含中文、英文字母、数字和下划线"},
      {"51 characters",
       {{"username", std::string(51, 'a')}},
       400,
       "用户名只能包含中文、英文字母、数字和下划线"},
      {"short password", {{"password", "12345"}}, 400, "密码至少 6 位"},
      {"bad e-mail", {{"email", "not-an-address"}}, 400, "邮箱格式不正确"},
      {"empty phone", {{"phone", ""}}, 400, "手机号格式不正确"},
      {"PIN of three digits", {{"parent_pin", "123"}}, 400, "家长码必须是 4 位数字"},
      {"PIN with a letter", {{"parent_pin", "12a4"}}, 400, "家长码必须是 4 位数字"},
      {"wrong code", {{"email_code", "000000"}}, 401, "invalid or expired reset code"},
      {"name taken", {{"username", "taken"}}, 401, "identifier already exists"},
      {"name taken, other case", {{"username", "TAKEN"}}, 401, "identifier already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string email = "fresh" + std::to_string(&c - cases) + "@example.cn";
    std::string code = send_code(server, email);
    json body = registration("fresh_" + std::to_string(&c - cases), email, code);
    // update replaces only the listed keys and keeps the rest of the valid body.
    body.update(c.changes);
    // If the real code happens to be 000000, the wrong-code case would succeed, so 111111 is sent
    // instead.
    if (c.name == "wrong code" && code == "000000") body["email_code"] = "111111";
    Answer answer = request(client, "POST", "/api/v1/auth/register", &body);
    EXPECT_EQ(answer.status, c.status) << answer.text;
    EXPECT_EQ(answer.body["message"], c.message);
  }
  // An e-mail already in use is refused once its code is proven.
  server.execute_sql(
      "UPDATE accounts SET email = 'Owner@example.cn', email_key = 'owner@example.cn' "
      "WHERE username = 'taken'");
  // The code is asked for with one letter case and the registration uses another; the refusal
  // comes only after that code is accepted.
  std::string code = send_code(server, "Owner@example.cn");
  json body = registration("newname", "OWNER@example.cn", code);
  Answer answer = request(client, "POST", "/api/v1/auth/register", &body);
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body["message"], "identifier already exists");
  // None of these made an account.
  EXPECT_EQ(login(server, "newname", "secret1").status, 401);
  EXPECT_EQ(login(server, "fresh_0", "secret1").status, 401);
}

TEST(Accounts, AWrongCodeHasFewTriesAndCodesAreLimited) {
  ServerProcess server;
  auto client = server.client();
  std::string code = send_code(server, "tries@example.cn");
  ASSERT_EQ(code.size(), 6u);
  // Chosen to differ from the real code in every case.
  std::string wrong = code == "999999" ? "999998" : "999999";
  for (int i = 0; i < 5; ++i) {
    json body = registration("tries", "tries@example.cn", wrong);
    EXPECT_EQ(request(client, "POST", "/api/v1/auth/register", &body).status, 401);
  }
  // After five wrong tries even the right code no longer works.
  json body = registration("tries", "tries@example.cn", code);
  Answer answer = request(client, "POST", "/api/v1/auth/register", &body);
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body["message"], "invalid or expired reset code");

  // A second code for the same address within a minute is refused, and sends nothing.
  json again = {{"purpose", "register"}, {"email", "tries@example.cn"}};
  // A second request within the minute gets 429 with code 42900 and a positive retry_after, and
  // the spool still holds one mail.
  Answer limited = request(client, "POST", "/api/v1/auth/email-code", &again);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["code"], 42900);
  EXPECT_GT(limited.body["data"]["retry_after"].get<int>(), 0);
  EXPECT_EQ(server.mail("tries@example.cn").size(), 1u);

  // An unknown purpose is refused as a bad request.
  json other_purpose = {{"purpose", "spam"}, {"email", "other@example.cn"}};
  EXPECT_EQ(request(client, "POST", "/api/v1/auth/email-code", &other_purpose).status, 400);
}

TEST(Accounts, SignInByNameOrEmail) {
  ServerProcess server;
  Account account = register_account(server, "Lili");
  struct Case {
    std::string identifier, password;
    int status;
    std::string message;
  };
  // Identifiers are trimmed and matched without regard to case, by name or by e-mail; an empty
  // identifier is a 400 before any credential check.
  const Case cases[] = {
      {"Lili", account.password, 200, "ok"},
      {"lili", account.password, 200, "ok"},
      {"  Lili  ", account.password, 200, "ok"},
      {account.email, account.password, 200, "ok"},
      {"LILI@EXAMPLE.CN", account.password, 200, "ok"},
      {"Lili", "wrong-password", 401, "invalid credentials"},
      {"nobody", account.password, 401, "invalid credentials"},
      {"", account.password, 400, "请输入账号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    Answer answer = login(server, c.identifier, c.password);
    EXPECT_EQ(answer.status, c.status) << answer.text;
    EXPECT_EQ(answer.body["message"], c.message);
    // A successful sign-in must also give a token that the server accepts.
    if (c.status == 200) {
      EXPECT_EQ(answer.body["data"]["user"]["id"], account.user_id);
      EXPECT_EQ(call(server, "GET", "/users/me", answer.body["data"]["access_token"]).status, 200);
    }
  }

  // A device is listed by the name it gives; its platform comes from that name, else from the user
  // agent of the sign-in (the desktop shell names itself by product and machine).
  const struct {
    // The name and user agent a device signs in with, and the platform the device list should then
    // report.
    std::string device_id, name, user_agent, platform;
  } devices[] = {
      {"d2", "Velmora 桌面版 · family-pc", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
       "Linux"},
      {"d3", "Chrome 浏览器 (Android)", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Android"},
      {"d4", "Velmora 桌面版 · mac", "", ""},
  };
  // After the loop this holds the last device's token, which lists every device of the account.
  std::string token;
  for (const auto& d : devices) {
    auto client = server.client();
    json body = {{"identifier", "Lili"},
                 {"password", account.password},
                 {"device_id", d.device_id},
                 {"device_name", d.name}};
    httplib::Headers headers;
    // With no user agent and a name that gives no platform, the platform is expected to be empty.
    if (!d.user_agent.empty()) headers.emplace("User-Agent", d.user_agent);
    Answer signed_in = request(client, "POST", "/api/v1/auth/login", &body, "", headers);
    ASSERT_EQ(signed_in.status, 200) << signed_in.text;
    token = signed_in.body["data"]["access_token"];
  }
  Answer listed = call(server, "GET", "/me/devices", token);
  ASSERT_EQ(listed.status, 200) << listed.text;
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (const json& device : listed.body["data"])
    seen[device["device_id"]] = {device["device_name"], device["platform"]};
  // seen inserts an empty pair for a missing device id, so a device absent from the list fails the
  // comparison.
  for (const auto& d : devices) EXPECT_EQ(seen[d.device_id], std::make_pair(d.name, d.platform));
}

TEST(Accounts, TooManyWrongPasswordsLockTheAccountForAWhile) {
  ServerProcess server;
  Account account = register_account(server, "locked");
  Account other = register_account(server, "neighbour");
  // Ten wrong passwords each get 401; the eleventh try fails with 429 even with the right
  // password.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login(server, "locked", "wrong-password").status, 401);
  Answer locked = login(server, "locked", account.password);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body["code"], 42900);
  // Another account is not affected.
  EXPECT_EQ(login(server, "neighbour", other.password).status, 200);
}

TEST(Accounts, ConcurrentWrongPasswordsAreCountedBeforeTheyAreChecked) {
  ServerProcess server;
  register_account(server, "crowded");
  std::vector<std::future<int>> tries;
  // Forty wrong passwords are sent at once from separate threads.
  for (int i = 0; i < 40; ++i) {
    tries.push_back(std::async(std::launch::async,
                               [&] { return login(server, "crowded", "wrong-password").status; }));
  }
  int refused = 0, limited = 0;
  for (auto& status : tries) {
    int got = status.get();
    refused += got == 401;
    limited += got == 429;
  }
  // Exactly ten reach the password check and the other thirty are limited; a count taken after the
  // check could let more than ten through.
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(limited, 30);
}

// A limit reached under one name must not tell whether another name (an e-mail address) belongs to
// the same account, and taken user names cannot be asked for without a code or without limit.
TEST(Accounts, LimitsAndRefusalsRevealNoAccounts) {
  ServerProcess server;
  Account account = register_account(server, "linked");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login(server, "linked", "wrong-password").status, 401);
  // The name is now limited, but the same account's e-mail still gets 401, so the limit is kept
  // per identifier as typed.
  EXPECT_EQ(login(server, "linked", "wrong-password").status, 429);
  EXPECT_EQ(login(server, account.email, "wrong-password").status, 401);
  // An address with no account gets the same 401, and after ten failures the same 429, as a real
  // one.
  EXPECT_EQ(login(server, "stranger@example.cn", "wrong-password").status, 401);
  for (int i = 0; i < 9; ++i) login(server, "stranger@example.cn", "wrong-password");
  EXPECT_EQ(login(server, "stranger@example.cn", "wrong-password").status, 429);

  auto client = server.client();
  std::string code = send_code(server, "probe@example.cn");
  std::string wrong = code == "999999" ? "999998" : "999999";
  json taken = registration("linked", "probe@example.cn", wrong);
  Answer without_code = request(client, "POST", "/api/v1/auth/register", &taken);
  // With a wrong code, a taken name gets the code message, so names cannot be probed without a
  // code.
  EXPECT_EQ(without_code.body["message"], "invalid or expired reset code") << without_code.text;
  taken["email_code"] = code;
  Answer with_code = request(client, "POST", "/api/v1/auth/register", &taken);
  EXPECT_EQ(with_code.body["message"], "identifier already exists") << with_code.text;
  // The refusal did not use the code up.
  json fresh = registration("probe_ok", "probe@example.cn", code);
  EXPECT_EQ(request(client, "POST", "/api/v1/auth/register", &fresh).status, 200);

  // Taken names count against the address's registration limit.
  int status = 0;
  // Each try uses a new address and an unsent code; the loop stops at the first 429 and allows 31
  // tries for it.
  for (int i = 0; i < 31 && status != 429; ++i) {
    std::string email = "probe" + std::to_string(i) + "@example.cn";
    json probe = registration("linked", email, "123456");
    status = request(client, "POST", "/api/v1/auth/register", &probe).status;
  }
  EXPECT_EQ(status, 429);
}

TEST(Accounts, PasswordResetEndsEverySession) {
  ServerProcess server;
  Account account = register_account(server, "forgetful");
  Answer other_device = login(server, "forgetful", account.password, "device-2");
  ASSERT_EQ(other_device.status, 200);
  auto client = server.client();

  // The answer is the same for an unknown account, and no mail goes out for it.
  json unknown = {{"identifier", "nobody-here"}};
  Answer unknown_answer = request(client, "POST", "/api/v1/auth/password/forgot", &unknown);
  EXPECT_EQ(unknown_answer.status, 200);
  // The spool holds only the registration mail, so the unknown identifier sent nothing.
  EXPECT_EQ(server.mail().size(), 1u);  // only the registration mail

  json forgot = {{"identifier", "forgetful"}};
  Answer sent = request(client, "POST", "/api/v1/auth/password/forgot", &forgot);
  ASSERT_EQ(sent.status, 200);
  EXPECT_TRUE(sent.body["data"].is_null());
  std::string code = server.latest_code(account.email);
  // The reset mail is the account address's second mail, after the registration mail.
  ASSERT_EQ(server.mail(account.email).size(), 2u);

  std::string wrong = code == "123456" ? "654321" : "123456";
  json bad = {{"identifier", "forgetful"}, {"code", wrong}, {"new_password", "brand-new-1"}};
  Answer refused = request(client, "POST", "/api/v1/auth/password/reset", &bad);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["message"], "invalid or expired reset code");
  EXPECT_EQ(login(server, "forgetful", account.password).status, 200)
      << "a refused reset changes nothing";

  // The reset works with the e-mail as identifier even though the code was asked for by name.
  json good = {{"identifier", account.email}, {"code", code}, {"new_password", "brand-new-1"}};
  Answer reset = request(client, "POST", "/api/v1/auth/password/reset", &good);
  ASSERT_EQ(reset.status, 200) << reset.text;

  // The new password ends both devices' access tokens and the refresh token, and the old password
  // stops working.
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 401);
  EXPECT_EQ(call(server, "GET", "/users/me", other_device.body["data"]["access_token"]).status,
            401);
  EXPECT_EQ(refresh(server, account.refresh_token).status, 401);
  EXPECT_EQ(login(server, "forgetful", account.password).status, 401);
  EXPECT_EQ(login(server, "forgetful", "brand-new-1").status, 200);
  // The code worked once only.
  json again = {{"identifier", "forgetful"}, {"code", code}, {"new_password", "another-one"}};
  EXPECT_EQ(request(client, "POST", "/api/v1/auth/password/reset", &again).status, 401);
}

TEST(Accounts, ADisabledAccountAnswers40103WithTheContactAddress) {
  // The contact address passed on the command line is what each disabled answer must carry.
  ServerProcess server(ServerOptions{.args = {"--contact-email", "help@tarnoveli.example"}});
  Account account = register_account(server, "disabled");
  server.execute_sql("UPDATE accounts SET disabled = 1 WHERE username = 'disabled'");

  struct Case {
    std::string name;
    Answer answer;
  };
  // All four answers are taken while the account is disabled, before any of them is checked.
  Case cases[] = {
      {"sign-in", login(server, "disabled", account.password)},
      {"refresh", refresh(server, account.refresh_token)},
      {"signed-in request", call(server, "GET", "/users/me", account.access_token)},
      {"device list", call(server, "GET", "/me/devices", account.access_token)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sign-in, refresh and signed-in requests all give the account_disabled refusal with the
    // contact address.
    expect_refusal(c.answer, "account_disabled");
    EXPECT_EQ(c.answer.body["data"]["contact_email"], "help@tarnoveli.example");
  }
  // A wrong password does not reveal that the account is disabled.
  expect_refusal(login(server, "disabled", "wrong-password"), "invalid_credentials");

  server.execute_sql("UPDATE accounts SET disabled = 0 WHERE username = 'disabled'");
  // The access token issued before the account was disabled works again once the account is
  // enabled.
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
}
