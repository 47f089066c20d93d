// Test helpers over the account endpoints: register through the mail spool, sign in, call with a
// token.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "error_codes.hpp"
#include "server_process.hpp"

namespace tarnoveli::test {

// The first four fields are the inputs register_account sends. The last three are copied from the
// register answer and stay empty when registration is refused.
struct Account {
  std::string username, email, password, pin;
  std::string user_id, access_token, refresh_token;
};

// Registers through the e-mailed code; fails the test when any step is refused.
inline Account register_account(ServerProcess& server, const std::string& username,
                                const std::string& device_id = "device-1",
                                const std::string& pin = "1234") {
  auto client = server.client();
  Account account{username, username + "@example.cn", "secret-" + username, pin, "", "", ""};
  nlohmann::json code_body = {{"purpose", "register"}, {"email", account.email}};
  Answer sent = request(client, "POST", "/api/v1/auth/email-code", &code_body);
  EXPECT_EQ(sent.status, 200) << sent.text;
  // The code can only be read after the email-code request above, which makes the server mail it
  // to the spool; a register request without it would be refused.
  std::string code = server.latest_code(account.email);
  EXPECT_EQ(code.size(), 6u);
  nlohmann::json body = {
      {"username", username},   {"password", account.password},
      {"email", account.email}, {"phone", "13800000000"},
      {"email_code", code},     {"parent_pin", pin},
      {"device_id", device_id}, {"device_name", "Mozilla/5.0 (X11; Linux x86_64) test"}};
  Answer registered = request(client, "POST", "/api/v1/auth/register", &body);
  EXPECT_EQ(registered.status, 200) << registered.text;
  // The JSON paths are read only on success. On a refusal the test has already failed, and the
  // account comes back without id or tokens.
  if (registered.status == 200) {
    account.user_id = registered.body["data"]["user"]["id"];
    account.access_token = registered.body["data"]["access_token"];
    account.refresh_token = registered.body["data"]["refresh_token"];
  }
  return account;
}

inline Answer login(ServerProcess& server, const std::string& identifier,
                    const std::string& password, const std::string& device_id = "device-1") {
  auto client = server.client();
  nlohmann::json body = {{"identifier", identifier},
                         {"password", password},
                         {"device_id", device_id},
                         {"device_name", "test"}};
  // Unlike register_account, this returns the raw answer, so tests can check refusals themselves.
  return request(client, "POST", "/api/v1/auth/login", &body);
}

inline Answer call(ServerProcess& server, const std::string& method, const std::string& path,
                   const std::string& token, const nlohmann::json* body = nullptr) {
  auto client = server.client();
  // The path is given without the "/api/v1" prefix, which is added here; the token goes to request
  // with each call.
  return request(client, method, "/api/v1" + path, body, token);
}

// The live rows of one store from a bootstrap, by id.
inline std::map<std::string, nlohmann::json> rows_of(ServerProcess& server, const Account& account,
                                                     const std::string& store) {
  Answer answer = call(server, "GET", "/sync/bootstrap", account.access_token);
  EXPECT_EQ(answer.status, 200) << answer.text;
  std::map<std::string, nlohmann::json> rows;
  // Rows are keyed by entity_id; if one id appears twice, the later payload overwrites the
  // earlier.
  for (const nlohmann::json& item : answer.body["data"]["entities"][store]["items"])
    rows[item["entity_id"]] = item["payload"];
  return rows;
}

inline Answer refresh(ServerProcess& server, const std::string& refresh_token) {
  auto client = server.client();
  nlohmann::json body = {{"refresh_token", refresh_token}};
  return request(client, "POST", "/api/v1/auth/refresh", &body);
}

// An AI scheduling request for week 45 of 2026: evenings 18:30-20:30 every day, bed at 21:30, the
// given courses, no dates off and no note.
inline nlohmann::json ai_request(const std::string& child_id, nlohmann::json courses) {
  nlohmann::json windows = nlohmann::json::array();
  // Weekdays 1 to 7 each get the same 120-minute window, as long as max_consecutive_minutes below.
  for (int day = 1; day <= 7; ++day)
    windows.push_back({{"weekday", day}, {"start", "18:30"}, {"end", "20:30"}});
  // The courses array is moved into the request unchanged; the other fields are fixed for every
  // call.
  return {{"child_id", child_id},
          {"iso_year", 2037},
          {"iso_week", 45},
          {"day_windows", windows},
          {"bedtime", "21:30"},
          {"courses", std::move(courses)},
          {"min_gap_minutes", 5},
          {"max_consecutive_minutes", 120},
          {"note", ""}};
}

}  // namespace tarnoveli::test
