// The HTTP frame of the real server: the envelope for every outcome, bad input, CORS, the web UI
// with its history fallback, and a clean stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "api_client.hpp"
#include "http/envelope.hpp"
#include "pg_cluster.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

// The server refuses each case at the level of routing, method, session or the request line. Every
// refusal must carry its row's code, a JSON content type, a string message and a data key, so all
// refusals share one envelope.
TEST(CoreHttp, EveryApiRefusalIsAJsonEnvelope) {
  ServerProcess server;
  auto client = server.client();
  struct Case {
    std::string method, path;
    std::string refusal;  // its row of the error codes' table
  };
  const Case cases[] = {
      {"GET", "/api/v1/no-such-thing", "no_such_endpoint"},
      {"GET", "/api/v1", "no_such_endpoint"},
      {"GET", "/api/v2/users/me", "no_such_endpoint"},
      {"GET", "/api/nothing", "no_such_endpoint"},
      {"GET", "/api/v1/auth/login", "method_not_allowed"},  // known path, other method
      {"DELETE", "/api/v1/users/me", "method_not_allowed"},
      {"GET", "/api/v1/users/me", "no_session"},  // no token
      {"GET", "/api/v1/me/devices", "no_session"},
      {"GET", "/api/v1/" + std::string(20000, 'a'), "uri_too_long"},  // a request line too long
      {"FROB", "/api/v1/sync/status", "request_invalid"},             // a method HTTP does not know
  };
  for (const Case& c : cases) {
    // Tags any failure in this iteration with its method and path, so one case can be told apart
    // from the other nine in the loop.
    SCOPED_TRACE(c.method + " " + c.path);
    Answer answer = request(client, c.method, c.path);
    expect_refusal(answer, c.refusal);
    // Searched for rather than compared, so a parameter such as a charset after the media type
    // still passes.
    EXPECT_NE(answer.content_type.find("application/json"), std::string::npos);
    EXPECT_TRUE(answer.body["message"].is_string());
    // Only the key's presence is required; its value may be anything, null included.
    EXPECT_TRUE(answer.body.contains("data"));
  }
  // A token that was never issued, and one of another form.
  for (const std::string& token : {std::string("not-a-token"), std::string(300, 'x')}) {
    // Neither token was ever issued: one is short and malformed, the other is 300 characters. Each
    // must still end in 401 with code 40100, whose first three digits are the status.
    Answer answer = call(server, "GET", "/users/me", token);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body["code"], 40100);
  }
}

// Every malformed body is sent with a valid access token. The refusal therefore comes from parsing
// or validation, not from a missing session. Afterwards the password, PIN and session are used
// again to show that no refused request wrote anything.
TEST(CoreHttp, BadInputAnswers400Or413AndChangesNothing) {
  ServerProcess server;
  Account account = register_account(server, "badinput");
  auto client = server.client();
  struct Case {
    std::string name, method, path, body;
    int status;
  };
  // 200 KiB of one letter, 204,800 bytes. It builds the two bodies expected to be refused as too
  // large (413) rather than as invalid (400).
  const std::string big(200 * 1024, 'a');
  // Cases cover unfinished JSON and non-object top levels. They also cover wrong field types, a
  // PIN with a letter and a reset without its code. The rest are a five-character new password,
  // 30,000 nested arrays, an escaped NUL, and two bodies built on big.
  const Case cases[] = {
      {"bad JSON", "POST", "/api/v1/auth/login", "{\"identifier\": ", 400},
      {"JSON array", "POST", "/api/v1/auth/login", "[1,2]", 400},
      {"JSON text", "POST", "/api/v1/auth/login", "\"hello\"", 400},
      {"missing password", "POST", "/api/v1/auth/login", "{\"identifier\":\"badinput\"}", 400},
      {"number as password", "POST", "/api/v1/auth/login",
       "{\"identifier\":\"badinput\",\"password\":123456}", 400},
      {"invalid UTF-8", "POST", "/api/v1/auth/login",
       "{\"identifier\":\"\xff\xfe\",\"password\":\"x\"}", 400},
      {"object as refresh token", "POST", "/api/v1/auth/refresh", "{\"refresh_token\":{}}", 400},
      {"PIN as number", "PUT", "/api/v1/users/me/parent-pin",
       "{\"pin\":5678,\"password\":\"secret-badinput\"}", 400},
      {"PIN with a letter", "PUT", "/api/v1/users/me/parent-pin",
       "{\"pin\":\"56a8\",\"password\":\"secret-badinput\"}", 400},
      {"password as array", "PUT", "/api/v1/users/me/parent-pin",
       "{\"pin\":\"5678\",\"password\":[]}", 400},
      {"reset without code", "POST", "/api/v1/auth/password/reset",
       "{\"identifier\":\"badinput\",\"new_password\":\"newsecret\"}", 400},
      {"short new password", "POST", "/api/v1/auth/password/reset",
       "{\"identifier\":\"badinput\",\"code\":\"123456\",\"new_password\":\"12345\"}", 400},
      {"nested 30,000 deep", "POST", "/api/v1/auth/login",
       "{\"identifier\":" + std::string(30000, '[') + std::string(30000, ']') + "}", 400},
      {"NUL in a text", "POST", "/api/v1/auth/login",
       "{\"identifier\":\"badinput\\u0000junk\",\"password\":\"secret-badinput\"}", 400},
      {"oversized body", "POST", "/api/v1/auth/login",
       "{\"identifier\":\"" + big + "\",\"password\":\"x\"}", 413},
      {"oversized PIN body", "PUT", "/api/v1/users/me/parent-pin", "{\"pin\":\"" + big + "\"}",
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer =
        request_raw(client, c.method, c.path, c.body, "application/json", account.access_token);
    // Streaming the raw text means a failing case prints what the server actually answered.
    EXPECT_EQ(answer.status, c.status) << answer.text;
    ASSERT_TRUE(answer.body.is_object()) << answer.text;
    // Integer division ties the five-digit code to its status. Any code from 40000 to 40099 passes
    // for 400, and 41300 divides to 413.
    EXPECT_EQ(answer.body["code"].get<int>() / 100, c.status);
    EXPECT_FALSE(answer.body["message"].get<std::string>().empty());
  }
  // Nothing changed: the password, the PIN and the session all still work.
  EXPECT_EQ(login(server, "badinput", account.password).status, 200);
  // Verifying the account's own PIN after the "PIN as number" and "PIN with a letter" puts proves
  // neither replaced it.
  json pin = {{"pin", account.pin}};
  EXPECT_EQ(call(server, "POST", "/users/me/parent-pin/verify", account.access_token, &pin).status,
            200);
}

// Writes an index page and a script under assets into the web root, and a secret file into the
// data directory outside it. Paths must then resolve to a file, fall back to the index page, give
// 404, or stay JSON under /api.
TEST(CoreHttp, ServesTheWebUiWithHistoryFallbackButNeverForTheApi) {
  ServerProcess server(ServerOptions{.web_root = true});
  // Must come before the writes, because an ofstream does not create missing folders and app.js
  // would otherwise silently not be written.
  std::filesystem::create_directories(server.web_dir() + "/assets");
  std::ofstream(server.web_dir() + "/index.html") << "<!doctype html><head><title>index</title>";
  std::ofstream(server.web_dir() + "/assets/app.js") << "console.log('app')";
  // The traversal cases below try to reach this file from the web root.
  std::ofstream(server.data_dir() + "/secret.txt") << "outside the web root";
  auto client = server.client();
  struct Case {
    std::string path;
    int status;
    std::string type_prefix;  // of Content-Type
    std::string body_part;
  };
  // The "/" and "/app" prefixes serve the same files. Page paths such as /schedule fall back to
  // the index page, but /assets/missing.js gets a 404. The base cases expect a base href of /app/
  // under /app and / elsewhere.
  const Case cases[] = {
      {"/", 200, "text/html", "index"},
      {"/app/", 200, "text/html", "index"},
      {"/app", 200, "text/html", "index"},
      {"/index.html", 200, "text/html", "index"},
      {"/assets/app.js", 200, "text/javascript", "console.log"},
      {"/app/assets/app.js", 200, "text/javascript", "console.log"},
      {"/schedule", 200, "text/html", "index"},  // a page of the web UI
      {"/app/login", 200, "text/html", "index"},
      {"/app/settings/account", 200, "text/html", "index"},
      // a page two levels deep finds its relative assets through the base of its folder
      {"/app/market/abc", 200, "text/html", "<head><base href=\"/app/\"><title>index"},
      {"/app/", 200, "text/html", "<base href=\"/app/\">"},
      {"/competition/xyz", 200, "text/html", "<head><base href=\"/\"><title>index"},
      {"/assets/missing.js", 404, "text/plain", ""},  // a missing file is not a page
      {"/app/../secret.txt", 404, "", ""},
      {"/%2e%2e/secret.txt", 404, "", ""},
      {"/api/v1/schedule", 404, "application/json", "40400"},
      {"/api/v1/", 404, "application/json", "40400"},
      {"/api/", 404, "application/json", "40400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Answer answer = request(client, "GET", c.path);
    EXPECT_EQ(answer.status, c.status);
    // rfind with position 0 is a starts-with test. An empty type_prefix matches any type, which
    // leaves the content type open for the traversal cases.
    EXPECT_EQ(answer.content_type.rfind(c.type_prefix, 0), 0u) << answer.content_type;
    // Likewise an empty body_part is found at position 0, so those cases check only the status and
    // the leak line below.
    EXPECT_NE(answer.text.find(c.body_part), std::string::npos) << answer.text;
    // Checked for every path, not just the traversal ones, so no request at all may return the
    // data directory's file.
    EXPECT_EQ(answer.text.find("outside the web root"), std::string::npos);
  }
}

// Only one extra origin is configured, while the app shell's origin is expected to be allowed as
// well. Each origin is tried both as a preflight and as a real request.
TEST(CoreHttp, CorsAllowsTheShellAndConfiguredOriginsOnly) {
  ServerProcess server(ServerOptions{.args = {"--allow-origin", "http://localhost:5173"}});
  auto client = server.client();
  struct Case {
    std::string origin;
    bool allowed;
  };
  // The last origin starts with the shell's origin. It must be refused, so matching has to compare
  // the whole origin, not a prefix.
  const Case cases[] = {
      {"tarnoveli-app://localhost", true},
      {"http://localhost:5173", true},
      {"http://evil.example", false},
      {"tarnoveli-app://localhost.evil", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    // The preflight a browser sends before an authenticated JSON POST.
    httplib::Headers preflight_headers = {
        {"Origin", c.origin},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "authorization,content-type"}};
    Answer preflight =
        request(client, "OPTIONS", "/api/v1/auth/refresh", nullptr, "", preflight_headers);
    // The preflight answers 204 for refused origins too; only the allow headers tell the cases
    // apart.
    EXPECT_EQ(preflight.status, 204);
    // A missing header yields an empty string, so absent and empty compare the same in the refused
    // branch.
    auto header = [](const Answer& answer, const char* name) {
      auto found = answer.headers.find(name);
      return found == answer.headers.end() ? std::string() : found->second;
    };
    if (c.allowed) {
      EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), c.origin);
      EXPECT_NE(header(preflight, "Access-Control-Allow-Headers").find("Authorization"),
                std::string::npos);
      EXPECT_NE(header(preflight, "Access-Control-Allow-Headers").find("Content-Type"),
                std::string::npos);
      // The preflight asked only for POST, but the answer must also list DELETE.
      EXPECT_NE(header(preflight, "Access-Control-Allow-Methods").find("DELETE"),
                std::string::npos);
    } else {
      EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "");
    }
    // The request has no token and so gets 401. Its CORS headers are still checked, because a
    // browser would otherwise hide the error body from the page.
    Answer actual = request(client, "GET", "/api/v1/users/me", nullptr, "", {{"Origin", c.origin}});
    EXPECT_EQ(actual.status, 401);
    EXPECT_EQ(header(actual, "Access-Control-Allow-Origin"), c.allowed ? c.origin : "");
    // Content-Disposition is the one exposed header; the export download names its file in it.
    EXPECT_EQ(header(actual, "Access-Control-Expose-Headers"),
              c.allowed ? "Content-Disposition" : "");
  }
}

// A server on a fresh database registers an account and is stopped. Its wait status must show a
// normal exit with code 0. A second server on the same database must then accept both the password
// and the old access token.
TEST(CoreHttp, StopsCleanlyOnSigtermAndKeepsItsData) {
  std::string database = ServerProcess::fresh_database_url();
  Account account;
  {
    ServerProcess first(ServerOptions{.database_url = database});
    account = register_account(first, "survivor");
    // stop() returns a wait status. If WIFEXITED is false, the process ended by a signal instead
    // of exiting.
    int status = first.stop();
    ASSERT_TRUE(WIFEXITED(status)) << "the server did not exit by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // A second start on the same database migrates nothing twice and keeps the account.
  ServerProcess second(ServerOptions{.database_url = database});
  EXPECT_EQ(login(second, "survivor", account.password).status, 200);
  // The token was issued by the first process, so a 200 here shows sessions outlive the process
  // that created them.
  EXPECT_EQ(call(second, "GET", "/users/me", account.access_token).status, 200);
}

// Each case is one invalid start argument: an unknown time zone, a non-numeric TTL, an unknown
// flag, or a mail URL with an http scheme. Constructing the process must throw std::runtime_error
// for each.
TEST(CoreHttp, RefusesBadSettingsAtStart) {
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"--time-zone", "Mars/Olympus"}},
      {{"--access-token-ttl", "soon"}},
      {{"--no-such-setting", "1"}},
      {{"--smtp-url", "http://mail.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_THROW(ServerProcess(ServerOptions{.args = c.args}), std::runtime_error);
  }
}

TEST(CoreHttp, SpeaksHttpsWithACertificate) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarnoveli-tls-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is passed.
  // A null result means no folder was made.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::string key = folder + "/key.pem", cert = folder + "/cert.pem";
  std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
      " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
  ServerProcess server(ServerOptions{.args = {"--tls-cert", cert, "--tls-key", key}});
  // A starts-with test: with a certificate and key the base URL must use https.
  EXPECT_EQ(server.base_url().rfind("https://", 0), 0u);
  Account account = register_account(server, "secure");
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 200);
  std::filesystem::remove_all(folder);
}

// All three settings come only from environment variables. The zone shows in timestamps, the
// origin in CORS headers, and a TTL of 1 makes the token expire within the sleep below.
TEST(CoreHttp, SettingsFromTheEnvironment) {
  ServerProcess server(ServerOptions{.env = {{"TARNOVELI_TIME_ZONE", "UTC"},
                                             {"TARNOVELI_ALLOW_ORIGIN", "http://browser.example"},
                                             {"TARNOVELI_ACCESS_TOKEN_TTL", "1"}}});
  Account account = register_account(server, "envuser");
  Answer devices = call(server, "GET", "/me/devices", account.access_token);
  ASSERT_EQ(devices.status, 200);
  std::string created = devices.body["data"][0]["created_at"];
  // The last six characters of the first device's created_at are its UTC offset, e.g. "+00:00" in
  // 2025-03-05T08:00:00+00:00.
  EXPECT_EQ(created.substr(created.size() - 6), "+00:00") << created;
  auto client = server.client();
  Answer cors = request(client, "GET", "/api/v1/users/me", nullptr, "",
                        {{"Origin", "http://browser.example"}});
  EXPECT_EQ(cors.headers.find("Access-Control-Allow-Origin")->second, "http://browser.example");
  // 1300 ms passes the one-second lifetime with 300 ms to spare, so the same token is then refused
  // with 401.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(call(server, "GET", "/users/me", account.access_token).status, 401);
}

// Every pooled connection is dropped by a restart; bursts of concurrent requests lease many of
// them.
std::set<int> statuses_of_bursts(ServerProcess& server, const std::string& token) {
  // Eight threads each make ten calls, 80 in all. The set keeps only distinct statuses, so
  // comparing with a one-element set demands that every call got that status.
  std::vector<std::thread> threads;
  std::mutex lock;
  std::set<int> seen;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        int status = call(server, "GET", "/users/me", token).status;
        // The mutex serializes inserts, because std::set is not safe for concurrent writes.
        std::lock_guard<std::mutex> hold(lock);
        seen.insert(status);
      }
    });
  }
  // Every thread captures locals by reference, so all must be joined before seen is returned.
  for (std::thread& thread : threads) thread.join();
  return seen;
}

TEST(CoreHttp, AnswersUnavailableOnlyWhileTheDatabaseIsDown) {
  // Skipped on SQLite, which has no separate server to restart or stop.
  if (!ServerProcess::on_postgres()) GTEST_SKIP() << "SQLite has no server to restart";
  ServerProcess server;
  Account account = register_account(server, "outage");
  ASSERT_EQ(statuses_of_bursts(server, account.access_token), std::set<int>{200});

  // Back at once: a connection the restart broke is replaced before a request runs on it.
  PgCluster::shared().restart();
  // After a restart, all 80 calls must still succeed.
  EXPECT_EQ(statuses_of_bursts(server, account.access_token), std::set<int>{200});

  PgCluster::shared().stop();
  // While the cluster is stopped, every call must answer 503, not some other failure status.
  EXPECT_EQ(statuses_of_bursts(server, account.access_token), std::set<int>{503});
  PgCluster::shared().resume();
  EXPECT_EQ(statuses_of_bursts(server, account.access_token), std::set<int>{200});
  // An empty push runs a database write after the cluster resumes, not only the read done by
  // /users/me.
  const json push = {{"device_id", "d1"}, {"operations", json::array()}};
  EXPECT_EQ(call(server, "POST", "/sync/push", account.access_token, &push).status, 200);
}

// Every refusal the server builds from a failure answers the status and code of its row of the
// table, and every kind of failure has a row; the suites above and the web UI's tests hold the
// answers of the real server to the same rows.
TEST(CoreHttp, EachFailureAnswersItsRowOfTheErrorCodes) {
  namespace server = tarnoveli::server;
  using server::FailureKind;
  // Maps each kind name used in the error table to its enum value; all eleven kinds must be
  // covered below.
  const std::map<std::string, FailureKind> kinds = {
      {"invalid_input", FailureKind::invalid_input},
      {"sign_in_refused", FailureKind::sign_in_refused},
      {"unauthenticated", FailureKind::unauthenticated},
      {"disabled", FailureKind::disabled},
      {"forbidden", FailureKind::forbidden},
      {"not_found", FailureKind::not_found},
      {"conflict", FailureKind::conflict},
      {"too_large", FailureKind::too_large},
      {"too_many", FailureKind::too_many},
      {"unavailable", FailureKind::unavailable},
      {"internal", FailureKind::internal},
  };
  std::set<std::string> names, kinds_seen;
  // Each row builds a Failure from its kind, message and subcode. The row's status and code must
  // then match what fail() renders.
  for (const json& row : error_table()["codes"]) {
    const std::string name = row["name"];
    SCOPED_TRACE(name);
    // insert reports false for a name already seen, which flags a duplicate row.
    EXPECT_TRUE(names.insert(name).second) << "named twice";
    if (row["kind"].is_null()) continue;  // a refusal of the HTTP frame, checked above
    const std::string kind = row["kind"];
    ASSERT_TRUE(kinds.count(kind)) << kind;
    kinds_seen.insert(kind);
    // Rows without a message get an empty string; the subcode is read as an int for every row that
    // has a kind.
    server::Failure failure{kinds.at(kind), row["message"].is_string() ? row["message"] : json(""),
                            row["subcode"].get<int>()};
    // A string code overrides the numeric one; the check below then expects that string in the
    // envelope.
    if (row["code"].is_string()) failure.named_code = row["code"].get<std::string>();
    const server::http::Reply reply = server::http::fail(failure);
    EXPECT_EQ(reply.status, row["status"].get<int>());
    // Both sides are compared as dumped JSON text, so a numeric code and a string code are never
    // treated as equal.
    EXPECT_EQ(std::get<server::http::JsonBody>(reply.body).envelope["code"].dump(),
              row["code"].dump());
  }
  // kinds_seen can only hold names from the map, so equal sizes mean each of the eleven kinds has
  // at least one row.
  EXPECT_EQ(kinds_seen.size(), kinds.size()) << "a kind of failure has no row";
}
