// The server as an attacker and a fault injector meet it, across the endpoint families beyond sync
// and sign-in: stored rows no web UI writes, read back by every reader; ids and bodies no client
// sends; the same request many times at once against every counted limit; and the sign-in limit
// that anyone can run up by name. Every case runs on both databases and against the sanitizer
// builds, where an overflowing cast or an escaping exception ends the server and fails the suite.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <soci/soci.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "api_client.hpp"
#include "push_ops.hpp"
#include "server_process.hpp"
#include "workbook.hpp"

using namespace tarnoveli::test;
using nlohmann::json;
using namespace std::string_literals;

namespace {

PushOps op("hostile-", true);

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Runs `request(i)` for i in [0, count) at once, one thread each; answers the statuses in order.
template <class Request>
std::vector<int> at_once(int count, Request request) {
  std::vector<int> statuses(count);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < count) std::this_thread::yield();
      statuses[i] = request(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

int count_of(const std::vector<int>& statuses, int status) {
  return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
}

void expect_alive(ServerProcess& server, const Account& account) {
  EXPECT_EQ(call(server, "GET", "/sync/status", account.access_token).status, 200)
      << server.stderr_text();
}

// A family with one child and one week of `lessons` lessons on Monday to Sunday.
void push_week(ServerProcess& server, const Account& account, const std::string& plan, int lessons,
               json extra = json::array()) {
  json ops = json::array(
      {op("child", "kid", {{"name", "小明"}}),
       op("course", "math", {{"name", "数学"}, {"default_points", 5}, {"status", "active"}}),
       op("week_plan", plan,
          {{"child_id", "kid"}, {"week_start_date", "2026-11-02"}, {"status", "active"}})});
  for (int i = 0; i < lessons; ++i) {
    const int day = i % 7 + 1, slot = i / 7;
    char start[16], end[16];  // room for any int, which GCC asks for at -O1
    std::snprintf(start, sizeof start, "%02d:00", 6 + slot);
    std::snprintf(end, sizeof end, "%02d:30", 6 + slot);
    ops.push_back(op("lesson", plan + "-l" + std::to_string(i),
                     {{"week_plan_id", plan},
                      {"child_id", "kid"},
                      {"lesson_date", "2026-11-0" + std::to_string(1 + day)},
                      {"week_day", day},
                      {"course_id", "math"},
                      {"course_name", "数学"},
                      {"start_time", start},
                      {"end_time", end},
                      {"duration_minutes", 30},
                      {"points", 5}}));
  }
  for (json& more : extra) ops.push_back(std::move(more));
  push_accepted(server, account, ops);
}

// The weekday (1 = Monday) in the family time zone, Asia/Shanghai (no summer time): a share used
// today is written from this day of the week on.
int family_weekday_now() {
  const auto now = std::chrono::system_clock::now() + std::chrono::hours(8);
  return std::chrono::weekday(std::chrono::floor<std::chrono::days>(now)).iso_encoding();
}

std::string share_of_plan(ServerProcess& server, const Account& account, const std::string& plan) {
  json body = {{"title", "周课表"}, {"week_plan_id", plan}};
  Answer shared = call(server, "POST", "/schedule-market/shares", account.access_token, &body);
  EXPECT_EQ(shared.status, 200) << shared.text;
  return shared.body["data"].value("share_code", "");
}

std::string redeem(ServerProcess& server, const Account& account, const std::string& code) {
  json body = {{"share_code", code}};
  Answer redeemed = call(server, "POST", "/schedule-market/redeem", account.access_token, &body);
  EXPECT_EQ(redeemed.status, 200) << redeemed.text;
  return redeemed.body["data"].value("redemption_id", "");
}

// The active plans of a child's week and the lessons of each.
std::map<std::string, int> week_plans(ServerProcess& server, const Account& account,
                                      const std::string& child, const std::string& monday) {
  std::map<std::string, int> plans;
  for (const auto& [id, plan] : rows_of(server, account, "week_plan")) {
    if (plan["child_id"] == child && plan["week_start_date"] == monday &&
        plan["status"] == "active")
      plans[id] = 0;
  }
  for (const auto& [id, lesson] : rows_of(server, account, "lesson")) {
    auto plan = plans.find(lesson.value("week_plan_id", ""));
    if (plan != plans.end()) ++plan->second;
  }
  return plans;
}

json ai_request(const std::string& child_id) {
  return tarnoveli::test::ai_request(
      child_id,
      {{{"name", "英语"}, {"weekly_count", 3}, {"duration_minutes", 30}, {"priority", 3}}});
}

// The limits the web UI's forms share with the server.
json field_limits() {
  std::ifstream file(TARNOVELI_FIELD_LIMITS);
  return json::parse(file);
}

// A client that sends one request and then reads nothing, with a small receive buffer so that the
// answer backs up into the server at once.
class StalledReader {
 public:
  StalledReader(int port, const std::string& request) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(send(fd_, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  }
  ~StalledReader() { close(fd_); }
  // Whether the answer has begun to arrive, waiting for it at most `ceiling`; reads none of it.
  bool answer_begun(std::chrono::milliseconds ceiling) const {
    pollfd readable{fd_, POLLIN, 0};
    return poll(&readable, 1, static_cast<int>(ceiling.count())) == 1;
  }
  StalledReader(const StalledReader&) = delete;
  StalledReader& operator=(const StalledReader&) = delete;

 private:
  int fd_;
};

std::string get_request(const std::string& path, const std::string& token = "") {
  return "GET /api/v1" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + "\r\n";
}

// One request sent from `source` (any address of 127/8, as a stranger's own machine) on a
// connection of its own that the server closes after answering.
Answer from_address(int port, const std::string& source, const std::string& request_text) {
  Answer answer;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    ADD_FAILURE() << "cannot connect from " << source;
    return answer;
  }
  send(fd, request_text.data(), request_text.size(), 0);
  std::string received;
  char piece[4096];
  pollfd readable{fd, POLLIN, 0};
  while (poll(&readable, 1, 60'000) == 1) {
    const ssize_t size = recv(fd, piece, sizeof piece, 0);
    if (size <= 0) break;
    received.append(piece, static_cast<std::size_t>(size));
  }
  close(fd);
  if (received.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::stoi(received.substr(9, 3));
  const std::size_t body = received.find("\r\n\r\n");
  if (body != std::string::npos) answer.text = received.substr(body + 4);
  answer.body = json::parse(answer.text, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

Answer post_from(ServerProcess& server, const std::string& source, const std::string& path,
                 const json& body) {
  const std::string text = body.dump();
  return from_address(server.port(), source,
                      "POST /api/v1" + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(text.size()) + "\r\n\r\n" + text);
}

// A figure of the server process's memory from /proc, in KiB: "VmRSS" (resident now) or "VmHWM"
// (the most it was resident).
long memory_kib(pid_t pid, const std::string& figure) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(figure + ":", 0) == 0) return std::stol(line.substr(figure.size() + 1));
  return 0;
}

long resident_kib(pid_t pid) { return memory_kib(pid, "VmRSS"); }

// Under AddressSanitizer freed memory waits in its quarantine: the server's memory then says
// nothing about what it keeps.
bool memory_is_measured() { return std::getenv("ASAN_OPTIONS") == nullptr; }

// Gives every stored course a 60 KB remark, past what the forms let a push write (as an older
// server stored it): rows long enough to fill pages and socket buffers.
void lengthen_courses(ServerProcess& server) {
  server.execute_sql(
      "UPDATE sync_rows SET payload = '{\"id\":\"' || entity_id || "
      "'\",\"name\":\"课\",\"remark\":\"" +
      repeated("备", 20'000) + "\"}' WHERE entity_type = 'course'");
}

// Holds what a push of `account` waits for, until `held` rolls back: the account's row on
// PostgreSQL, the write lock on SQLite. Each push then holds the worker it was given.
void hold_pushes_of(ServerProcess& server, soci::session& held, const Account& account) {
  server.open_session(held);
  if (ServerProcess::on_postgres()) {
    long long seq = 0;
    held << "BEGIN";
    held << "SELECT last_seq FROM sync_accounts WHERE account_id = :a FOR UPDATE",
        soci::use(account.user_id), soci::into(seq);
  } else {
    held << "BEGIN IMMEDIATE";
  }
}

std::string one_push_request(const Account& account) {
  const std::string body =
      json{{"device_id", "device-1"},
           {"operations", json::array({op("child", "kid", {{"name", "小刚"}})})}}
          .dump();
  return "POST /api/v1/sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
         account.access_token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Whether a request waits on what hold_pushes_of holds: on PostgreSQL a lock request not granted;
// on SQLite, whose writes go through one writer thread, that thread asleep in its wait for the
// write lock (nothing else of the server sleeps so meanwhile).
bool a_push_waits(ServerProcess& server) {
  if (ServerProcess::on_postgres())
    return server.query_number("SELECT count(*) FROM pg_locks WHERE NOT granted") > 0;
  const std::string tasks = "/proc/" + std::to_string(server.pid()) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream syscall(task.path() / "syscall");
    long number = -1;
    if (syscall >> number && number == SYS_clock_nanosleep) return true;
  }
  return false;
}

// While it lives, the test's thread, and so a server it starts, runs on at most `most` of the
// cores it could: the server reads its cores from the affinity it inherits.
class FewerCores {
 public:
  explicit FewerCores(int most) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < most; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &fewer);
        ++kept;
      }
    }
    sched_setaffinity(0, sizeof fewer, &fewer);
  }
  ~FewerCores() { sched_setaffinity(0, sizeof before_, &before_); }
  FewerCores(const FewerCores&) = delete;
  FewerCores& operator=(const FewerCores&) = delete;

 private:
  cpu_set_t before_{};
};

class Hostile : public ::testing::Test {};

}  // namespace

TEST_F(Hostile, StoredNamesHaveTheLimitsOfTheForms) {
  ServerProcess server;
  Account parent = register_account(server, "namer");
  const json limits = field_limits()["rows"];
  for (const std::string key :
       {"child.name", "course.name", "course_category.name", "lesson.course_name"}) {
    const std::string type = key.substr(0, key.find('.')), field = key.substr(key.find('.') + 1);
    SCOPED_TRACE(key);
    const std::size_t limit = limits.at(type).at(field).at("text").get<std::size_t>();
    EXPECT_EQ(push(server, parent,
                   {op(type, type + "-at", {{field, repeated("学", limit)}}),
                    op(type, type + "-over", {{field, repeated("学", limit + 1)}})}),
              (std::vector<std::string>{"accepted", "rejected"}));
  }
}

TEST_F(Hostile, AStoredRowNoFormWritesCannotTakeTheServerDown) {
  ServerProcess server;
  Account parent = register_account(server, "longname");
  push_week(server, parent, "plan", 3);
  // Longer than a header line or a workbook cell takes (32,767 characters), as an older server
  // stored it or a database edit leaves it.
  const std::string name = repeated("学", 33'000);
  server.execute_sql("UPDATE sync_rows SET payload = '{\"id\":\"kid\",\"name\":\"" + name +
                     "\"}' WHERE entity_type = 'child' AND entity_id = 'kid'");
  const std::string path = "/children/kid/stats/export?period=custom&from=2026-11-01&to=2026-11-30";
  for (int round = 0; round < 2; ++round) {
    Answer exported = call(server, "GET", path, parent.access_token);
    ASSERT_EQ(exported.status, 200) << server.stderr_text();
    const std::string disposition = exported.headers.find("Content-Disposition")->second;
    EXPECT_LT(disposition.size(), 1024u);
    EXPECT_NE(part_of(exported.text, "xl/sharedStrings.xml").find(repeated("学", 32'767)),
              std::string::npos)
        << "the name is cut to what a cell holds, not left out";
  }
  expect_alive(server, parent);

  for (const char* date : {"-001-01-01", "+2026-11-01", "2026-1-011", "２０２６-11-01"}) {
    const std::string bad =
        "/children/kid/stats/export?period=custom&from=" + std::string(date) + "&to=2026-11-30";
    EXPECT_EQ(call(server, "GET", bad, parent.access_token).status, 400) << date;
  }
}

TEST_F(Hostile, BadIdsAndIdentifiersAreRefusedBeforeTheDatabase) {
  ServerProcess server;
  Account parent = register_account(server, "badids");
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"DELETE", "/me/devices/%ff"},
      {"POST", "/notifications/%ff/read"},
      {"GET", "/protection/config?device_id=%ff%fe"},
      {"GET", "/protection/config?device_id=a%00b"},
      {"GET", "/schedule-market/shares/%c3%28"},
      {"GET", "/ai/schedule-jobs/%ed%a0%80"},
      {"GET", "/children/%ff/stats/export?period=week&from=2026-11-02&to=2026-11-08"},
      {"GET", "/protection/config?device_id=" + repeated("d", 5000)},
  };
  for (const auto& [method, path] : requests) {
    Answer answer = call(server, method, path, parent.access_token);
    EXPECT_EQ(answer.status, 400) << method << " " << path.substr(0, 80) << ": " << answer.text;
  }
  auto client = server.client();
  const std::string huge = repeated("x", 60'000);
  const std::vector<std::pair<std::string, json>> bodies = {
      {"/auth/login", {{"identifier", huge}, {"password", "whatever1"}}},
      {"/auth/login", {{"identifier", "a\0b"s}, {"password", "whatever1"}}},
      {"/auth/password/forgot", {{"identifier", huge}}},
      {"/auth/password/reset",
       {{"identifier", huge}, {"code", "123456"}, {"new_password", "secret-new"}}},
  };
  for (const auto& [path, body] : bodies) {
    Answer answer = request(client, "POST", "/api/v1" + path, &body);
    EXPECT_EQ(answer.status, 400) << path << ": " << answer.text;
  }
  expect_alive(server, parent);
}

TEST_F(Hostile, ShareTextsAreCheckedAlike) {
  ServerProcess server;
  Account parent = register_account(server, "sharetexts");
  const json lesson = {{"week_day", 1},       {"course_name", "数学"},  {"start_time", "18:00"},
                       {"end_time", "18:45"}, {"duration_minutes", 45}, {"points", 5}};
  const auto share_with = [&](const char* key, const json& value, bool in_lesson) {
    json body = {{"title", "课表"}, {"lessons", json::array({lesson})}};
    (in_lesson ? body["lessons"][0] : body)[key] = value;
    return call(server, "POST", "/schedule-market/shares", parent.access_token, &body).status;
  };
  EXPECT_EQ(share_with("course_name", "\0"s, true), 400);
  EXPECT_EQ(share_with("course_name", "数\0学"s, true), 400);
  EXPECT_EQ(share_with("title", "周\0课表"s, false), 400);
  const json limits = field_limits()["requests"]["market_share"];
  EXPECT_EQ(share_with("title", repeated("题", limits["title"]["text"]), false), 200);
  EXPECT_EQ(share_with("title", repeated("题", limits["title"]["text"].get<int>() + 1), false),
            400);
  EXPECT_EQ(share_with("description", repeated("说", limits["description"]["text"].get<int>() + 1),
                       false),
            400);
}

TEST_F(Hostile, ImpossibleStoredNumbersAreLeftOutByEveryReader) {
  ServerProcess server;
  Account sharer = register_account(server, "numbersharer");
  Account user = register_account(server, "numberuser", "device-2");
  json odd = json::array();
  for (const json& day : {json(1e300), json(-1e300), json(2147483648.0), json(8), json(0.5)}) {
    odd.push_back(op("lesson", "odd-" + std::to_string(odd.size()),
                     {{"week_plan_id", "plan"},
                      {"child_id", "kid"},
                      {"lesson_date", "2026-11-03"},
                      {"week_day", day},
                      {"course_id", "math"},
                      {"course_name", "奇数"},
                      {"start_time", "20:00"},
                      {"end_time", "20:30"},
                      {"duration_minutes", 30},
                      {"points", 5}}));
  }
  push_week(server, sharer, "plan", 3, odd);
  // The push refuses these numbers now; an older server stored them as sent.
  for (json& lesson : odd) {
    json payload = lesson["payload"];
    payload["duration_minutes"] = 1e300;
    payload["points"] = -1e300;
    server.execute_sql("UPDATE sync_rows SET payload = '" + payload.dump() +
                       "' WHERE entity_type = 'lesson' AND entity_id = '" +
                       lesson["entity_id"].get<std::string>() + "'");
  }

  // The share leaves the impossible lessons out; every lesson it holds is one of the week's days.
  const std::string code = share_of_plan(server, sharer, "plan");
  Answer found = call(server, "GET", "/schedule-market/shares/by-code/" + code, user.access_token);
  ASSERT_EQ(found.status, 200) << found.text;
  const std::string share_id = found.body["data"]["id"];
  Answer detail = call(server, "GET", "/schedule-market/shares/" + share_id, user.access_token);
  ASSERT_EQ(detail.status, 200) << detail.text;
  const json& lessons = detail.body["data"]["snapshot"]["lessons"];
  EXPECT_EQ(lessons.size(), 3u) << lessons.dump();
  for (const json& l : lessons) {
    EXPECT_GE(l["week_day"], 1);
    EXPECT_LE(l["week_day"], 7);
  }

  // Readers of the sharer's own rows: reminders and the export.
  EXPECT_EQ(call(server, "GET", "/reminders", sharer.access_token).status, 200);
  EXPECT_EQ(
      call(server, "GET", "/children/kid/stats/export?period=custom&from=2026-10-01&to=2026-12-31",
           sharer.access_token)
          .status,
      200);

  // A share stored with such numbers, linked by another family.
  json stored_lessons = json::array();
  // Sunday: a share used on any day of the week writes it.
  for (const json& day : {json(1e300), json(7), json(-2147483648.0)}) {
    stored_lessons.push_back({{"week_day", day},
                              {"course_name", "语文"},
                              {"start_time", "19:00"},
                              {"end_time", "19:30"},
                              {"duration_minutes", 30},
                              {"points", 4},
                              {"course_links", json::array()}});
  }
  server.execute_sql("UPDATE market_shares SET snapshot = '" +
                     json{{"lessons", stored_lessons}}.dump() + "' WHERE id = '" + share_id + "'");
  push(server, user, {op("child", "kid2", {{"name", "小红"}})});
  const json child = {{"child_id", "kid2"}};
  Answer linked = call(server, "POST",
                       "/schedule-market/redemptions/" + redeem(server, user, code) + "/link-plan",
                       user.access_token, &child);
  ASSERT_EQ(linked.status, 200) << linked.text;
  const auto plans =
      week_plans(server, user, "kid2", linked.body["data"]["week_start_date"].get<std::string>());
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans.begin()->second, 1);
  EXPECT_EQ(call(server, "GET", "/reminders", user.access_token).status, 200);
  expect_alive(server, user);
}

TEST_F(Hostile, AShareFromAStoredWeekHasTheCapsOfATypedShare) {
  ServerProcess server;
  Account parent = register_account(server, "capped");
  json links = json::array();
  for (int i = 0; i < 30; ++i) {
    links.push_back(op("course_link", "link-" + std::to_string(i),
                       {{"course_id", "math"},
                        {"kind", "web"},
                        {"platform", "any"},
                        {"title", "第" + std::to_string(i) + "讲"},
                        {"url", "https://example.cn/" + repeated("p", 1500)}}));
  }
  push_week(server, parent, "small", 7, links);
  const std::string code = share_of_plan(server, parent, "small");
  Answer found =
      call(server, "GET", "/schedule-market/shares/by-code/" + code, parent.access_token);
  Answer detail =
      call(server, "GET", "/schedule-market/shares/" + found.body["data"]["id"].get<std::string>(),
           parent.access_token);
  ASSERT_EQ(detail.status, 200) << detail.text;
  for (const json& lesson : detail.body["data"]["snapshot"]["lessons"])
    EXPECT_LE(lesson["course_links"].size(), 10u);
  EXPECT_LT(detail.text.size(), 256u * 1024);

  // More lessons than a typed share may hold.
  json more = json::array();
  for (int i = 0; i < 101; ++i) {
    more.push_back(op("lesson", "big-l" + std::to_string(i),
                      {{"week_plan_id", "big"},
                       {"child_id", "kid"},
                       {"week_day", i % 7 + 1},
                       {"course_name", "阅读"},
                       {"start_time", "05:00"},
                       {"end_time", "05:10"},
                       {"duration_minutes", 10},
                       {"points", 1}}));
  }
  more.push_back(
      op("week_plan", "big",
         {{"child_id", "kid"}, {"week_start_date", "2026-11-09"}, {"status", "active"}}));
  push(server, parent, more);
  json body = {{"title", "大课表"}, {"week_plan_id", "big"}};
  EXPECT_EQ(call(server, "POST", "/schedule-market/shares", parent.access_token, &body).status,
            400);
}

TEST_F(Hostile, ManyLinksOfOneShareOrAppliesOfOneDraftWriteOneWeek) {
  ServerProcess server;
  Account sharer = register_account(server, "weeksharer");
  Account user = register_account(server, "weekuser", "device-2");
  push_week(server, sharer, "plan", 7);
  const std::string redemption = redeem(server, user, share_of_plan(server, sharer, "plan"));
  push(server, user, {op("child", "kid2", {{"name", "小红"}})});

  std::string monday;
  std::mutex mutex;
  const json child = {{"child_id", "kid2"}};
  const int weekday = family_weekday_now();
  const auto links = at_once(16, [&](int) {
    Answer linked =
        call(server, "POST", "/schedule-market/redemptions/" + redemption + "/link-plan",
             user.access_token, &child);
    std::lock_guard lock(mutex);
    if (linked.status == 200) monday = linked.body["data"]["week_start_date"];
    return linked.status;
  });
  EXPECT_EQ(count_of(links, 200), 16);
  if (family_weekday_now() != weekday) GTEST_SKIP() << "the day turned meanwhile";
  auto plans = week_plans(server, user, "kid2", monday);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans.begin()->second, 8 - weekday) << "one a day, from the day of use on";

  json job_body = ai_request("kid2");
  Answer job = call(server, "POST", "/ai/schedule-jobs", user.access_token, &job_body);
  ASSERT_EQ(job.status, 200) << job.text;
  const std::string apply =
      "/ai/schedule-jobs/" + job.body["data"]["id"].get<std::string>() + "/apply";
  std::set<std::string> plan_ids;
  const auto applies = at_once(16, [&](int) {
    Answer applied = call(server, "POST", apply, user.access_token);
    std::lock_guard lock(mutex);
    if (applied.status == 200) plan_ids.insert(applied.body["data"]["week_plan_id"]);
    return applied.status;
  });
  EXPECT_EQ(count_of(applies, 200), 16) << "an apply is idempotent: a double click answers alike";
  EXPECT_EQ(plan_ids.size(), 1u);
  plans = week_plans(server, user, "kid2", "2037-11-02");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans.begin()->second, 3);
}

TEST_F(Hostile, CountedLimitsHoldWithSixtyFourAtOnce) {
  ServerProcess server({{"--ai-daily-runs=10"}});
  Account sharer = register_account(server, "countsharer");
  push_week(server, sharer, "plan", 2);
  json body = ai_request("kid");
  // One account's burst: a job at a time reaches the solver and the rest are refused at once, and
  // however they meet, no more than the day's runs are stored.
  const auto jobs = at_once(64, [&](int) {
    return call(server, "POST", "/ai/schedule-jobs", sharer.access_token, &body).status;
  });
  EXPECT_EQ(count_of(jobs, 200) + count_of(jobs, 429), 64);
  int runs = count_of(jobs, 200);
  for (int i = 0; i < 20; ++i)
    runs += call(server, "POST", "/ai/schedule-jobs", sharer.access_token, &body).status == 200;
  EXPECT_EQ(runs, 10);
  EXPECT_EQ(call(server, "GET", "/ai/quota", sharer.access_token).body["data"]["remaining"], 0);

  // 64 families like one share at once. Their accounts are copies of the sharer's made in SQL, each
  // signed in by its own name: a sign-up hashes twice where a sign-in checks once, and 64 sign-ups
  // were most of this case's time.
  const std::string code = share_of_plan(server, sharer, "plan");
  const std::string share_id =
      call(server, "GET", "/schedule-market/shares/by-code/" + code, sharer.access_token)
          .body["data"]["id"];
  std::string names;
  for (int i = 0; i < 64; ++i)
    names += (i == 0 ? "('liker" : ",('liker") + std::to_string(i) + "')";
  server.execute_sql("WITH likers(name) AS (VALUES " + names +
                     ") INSERT INTO accounts (id, username, username_key, email, email_key, phone, "
                     "password_hash, pin_hash, disabled, created_at, updated_at) SELECT name, "
                     "name, name, name || '@example.cn', name || '@example.cn', phone, "
                     "password_hash, pin_hash, 0, created_at, updated_at FROM likers, accounts "
                     "WHERE username = 'countsharer'");
  std::vector<std::string> likers(64);
  at_once(8, [&](int worker) {
    for (int i = worker; i < 64; i += 8) {
      Answer signed_in = login(server, "liker" + std::to_string(i), sharer.password);
      EXPECT_EQ(signed_in.status, 200) << signed_in.text;
      if (signed_in.status == 200) likers[i] = signed_in.body["data"]["access_token"];
    }
    return 0;
  });
  const auto likes = at_once(64, [&](int i) {
    return call(server, "POST", "/schedule-market/shares/" + share_id + "/like", likers[i]).status;
  });
  EXPECT_EQ(count_of(likes, 200), 64);
  Answer share = call(server, "GET", "/schedule-market/shares/" + share_id, sharer.access_token);
  EXPECT_EQ(share.body["data"]["like_count"], 64);
}

TEST_F(Hostile, SolvingJobsLeaveWorkersForEveryOtherRequest) {
  // Four workers: a quarter of them may solve at once, whichever accounts ask.
  ServerProcess server({{"--threads=4"}});
  std::vector<Account> families;
  for (int i = 0; i < 4; ++i) {
    families.push_back(register_account(server, "solver" + std::to_string(i)));
    push(server, families.back(), {op("child", "kid", {{"name", "小明"}})});
  }
  // 60 lessons that do not fit five evening hours: the solver searches to the end of its budget,
  // seconds of one worker.
  json heavy = ai_request("kid");
  heavy["courses"] = json::array();
  for (int i = 0; i < 12; ++i)
    heavy["courses"].push_back({{"name", "课" + std::to_string(i)},
                                {"weekly_count", 5},
                                {"duration_minutes", 15 + 5 * i},
                                {"priority", 1 + i % 5}});
  for (json& window : heavy["day_windows"]) window["start"] = "16:00", window["end"] = "21:00";
  heavy["min_gap_minutes"] = 10;
  heavy["max_consecutive_minutes"] = 90;

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Answer> answers;
  std::vector<std::thread> jobs;
  for (const Account& family : families) {
    jobs.emplace_back([&, token = family.access_token] {
      auto client = server.client();
      client.set_read_timeout(600, 0);
      Answer answer;
      try {
        answer = request(client, "POST", "/api/v1/ai/schedule-jobs", &heavy, token);
      } catch (const std::runtime_error&) {
        return;  // the server went before the solver was done
      }
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
      answered.notify_all();
    });
  }
  {
    // One solves; the others are refused at once instead of taking the remaining workers.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        answered.wait_for(lock, std::chrono::minutes(2), [&] { return answers.size() >= 3; }));
    int busy = 0;
    for (const Answer& answer : answers)
      busy += answer.status == 429 && answer.body["code"] == "AI_BUSY";
    EXPECT_EQ(busy, 3) << answers.front().text;
  }
  for (const Account& family : families) expect_alive(server, family);
  // The job still solving is not waited for.
  ::kill(server.pid(), SIGKILL);
  for (std::thread& job : jobs) job.join();
}

TEST_F(Hostile, WrongPasswordsByNameDoNotLockTheOwnerOut) {
  ServerProcess server;
  Account owner = register_account(server, "lockedout");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login(server, "lockedout", "wrong-guess").status, 401);
  // The limit still holds against guessing, even with the right password, from a new device.
  EXPECT_EQ(login(server, "lockedout", owner.password, "new-device").status, 429);

  // A made-up token does not pass; the owner's device shows its own and gets through.
  auto client = server.client();
  json with_token = {{"identifier", "lockedout"},
                     {"password", owner.password},
                     {"device_id", "device-1"},
                     {"device_name", "test"},
                     {"refresh_token", "not-a-token"}};
  EXPECT_EQ(request(client, "POST", "/api/v1/auth/login", &with_token).status, 429);
  with_token["refresh_token"] = owner.refresh_token;
  EXPECT_EQ(request(client, "POST", "/api/v1/auth/login", &with_token).status, 200);

  // Wrong reset codes by name do not keep the mailed code out either.
  json forgot = {{"identifier", "lockedout"}};
  ASSERT_EQ(request(client, "POST", "/api/v1/auth/password/forgot", &forgot).status, 200);
  const std::string code = server.latest_code(owner.email);
  json reset = {{"identifier", "lockedout"},
                {"code", code == "000000" ? "111111" : "000000"},
                {"new_password", "another-one"}};
  for (int i = 0; i < 12; ++i) post_from(server, "127.0.0.2", "/auth/password/reset", reset);
  reset["code"] = code;
  Answer done = request(client, "POST", "/api/v1/auth/password/reset", &reset);
  EXPECT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(login(server, "lockedout", "another-one", "new-device").status, 200);
}

TEST_F(Hostile, SlowReadersOfOneAccountShutNoOtherAccountOut) {
  // Four workers and so four pooled connections; a stalled answer is cut after 20 s.
  ServerProcess server({{"--threads=4", "--body-timeout=20"}});
  Account heavy = register_account(server, "heavy");
  Account other = register_account(server, "bystander", "device-2");
  json ops = json::array();
  for (int i = 0; i < 100; ++i)
    ops.push_back(op("course", "c" + std::to_string(i), {{"name", "课"}, {"remark", "备"}}));
  push(server, heavy, ops);
  lengthen_courses(server);  // about 6 MB, more than the socket buffers hold

  std::vector<std::unique_ptr<StalledReader>> stalled;
  for (int i = 0; i < 8; ++i)
    stalled.push_back(std::make_unique<StalledReader>(
        server.port(), get_request("/sync/bootstrap", heavy.access_token)));
  // Every other account's requests need a pooled connection, and get one at once.
  auto client = server.client();
  client.set_read_timeout(10, 0);
  for (int i = 0; i < 8; ++i) {
    Answer status = request(client, "GET", "/api/v1/sync/status", nullptr, other.access_token);
    EXPECT_EQ(status.status, 200) << "request " << i << ": " << status.text;
  }
  // The heavy account itself still reads its bootstrap once its stalled readers leave a turn.
  stalled.clear();
  Answer own = call(server, "GET", "/sync/bootstrap", heavy.access_token);
  EXPECT_TRUE(own.status == 200 || own.status == 503) << own.status;
}

TEST_F(Hostile, UpdatePackagesAreSentFromDiskInPieces) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("tarnoveli-hostile-ota-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "2.0.0/linux-x86_64");
  const std::string package(24 << 20, 'p');
  std::ofstream(folder / "2.0.0/linux-x86_64/tarnoveli", std::ios::binary) << package;
  std::ofstream(folder / "2.0.0/linux-x86_64/tarnoveli.minisig") << "sig";
  {
    ServerProcess server({{"--ota-dir=" + folder.string()}});
    const std::string path = "/ota/packages/2.0.0/linux-x86_64/tarnoveli";
    auto client = server.client();
    Answer whole = request(client, "GET", "/api/v1" + path);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.text.size(), package.size());
    EXPECT_TRUE(whole.text == package);

    // Anonymous downloads that stall: each holds a piece or two, not the package.
    const long before = resident_kib(server.pid());
    std::vector<std::unique_ptr<StalledReader>> stalled;
    for (int i = 0; i < 12; ++i)
      stalled.push_back(std::make_unique<StalledReader>(server.port(), get_request(path)));
    // Until each download has taken what it will: its first bytes are on their way.
    for (const auto& reader : stalled) ASSERT_TRUE(reader->answer_begun(std::chrono::minutes(1)));
    EXPECT_LT(resident_kib(server.pid()) - before, 64 * 1024) << "12 stalled downloads of 24 MB";
  }
  std::filesystem::remove_all(folder);
}

TEST_F(Hostile, AnAbsoluteFormTargetIsAnsweredAsItsPath) {
  ServerProcess server;
  Account parent = register_account(server, "absolute");
  const struct {
    std::string target;
    bool signed_in;
    int status;
  } cases[] = {
      {"http://other.example/api/v1/sync/status", false, 401},
      {"HTTP://other.example:8080/api/v1/sync/status?probe=1", false, 401},
      {"http://other.example/api/v1/sync/status", true, 200},
      {"http://other.example/api/v1/no-such-thing", true, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Answer answer = from_address(
        server.port(), "127.0.0.1",
        "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
            (c.signed_in ? "Authorization: Bearer " + parent.access_token + "\r\n" : "") + "\r\n");
    EXPECT_EQ(answer.status, c.status) << answer.text.substr(0, 200);
    EXPECT_TRUE(answer.body.is_object()) << "the API's envelope, not a page";
  }
}

TEST_F(Hostile, StrangersCannotEndOrBlockAnotherUsersReset) {
  ServerProcess server;
  Account owner = register_account(server, "resetowner");
  const json by_name = {{"identifier", "resetowner"}}, by_address = {{"identifier", owner.email}};
  const std::string home = "127.0.0.1";
  // Strangers from their own addresses ask codes for the owner's name and e-mail address, more
  // than an owner may ask in an hour...
  for (int i = 0; i < 6; ++i) {
    const std::string stranger = "127.0.1." + std::to_string(10 + i);
    for (const json& identifier : {by_name, by_address})
      EXPECT_EQ(post_from(server, stranger, "/auth/password/forgot", identifier).status, 200);
  }
  // ... and the owner still asks for one, from home.
  ASSERT_EQ(post_from(server, home, "/auth/password/forgot", by_name).status, 200);
  const std::string code = server.latest_code(owner.email);

  // Strangers guess from many addresses, each until its own limit refuses it.
  const json wrong = {{"identifier", "resetowner"},
                      {"code", code == "000000" ? "111111" : "000000"},
                      {"new_password", "strangers-own"}};
  std::vector<int> guesses;
  for (int i = 0; i < 8; ++i) {
    const std::string stranger = "127.0.2." + std::to_string(10 + i);
    for (int j = 0; j < 12; ++j)
      guesses.push_back(post_from(server, stranger, "/auth/password/reset", wrong).status);
  }
  EXPECT_EQ(count_of(guesses, 401), 8 * 10) << "ten tries an hour from each address";
  EXPECT_EQ(count_of(guesses, 429), 8 * 2);

  // The right code from anywhere else is still only one of the strangers' few tries: guessing
  // stays bounded...
  const json right = {{"identifier", "resetowner"}, {"code", code}, {"new_password", "owners-own"}};
  EXPECT_EQ(post_from(server, "127.0.3.1", "/auth/password/reset", right).status, 401);
  // ... and a code asked meanwhile from elsewhere does not end the owner's...
  EXPECT_EQ(post_from(server, "127.0.1.99", "/auth/password/forgot", by_address).status, 200);
  // ... but the owner, at the address that asked, resets with it.
  Answer reset = post_from(server, home, "/auth/password/reset", right);
  EXPECT_EQ(reset.status, 200) << reset.text;
  EXPECT_EQ(login(server, "resetowner", "owners-own", "new-device").status, 200);
}

TEST_F(Hostile, ExportsAtOnceReadOnlyTheirChildAndRangeAndAreFew) {
  ServerProcess server({{"--threads=8"}});
  Account parent = register_account(server, "exporter");
  // Two children: one with a week of short lessons, one with 200 lessons of long notes (12 MB).
  push_week(server, parent, "light", 7);
  push(server, parent,
       {op("child", "heavy-kid", {{"name", "小红"}}),
        op("week_plan", "heavy",
           {{"child_id", "heavy-kid"}, {"week_start_date", "2026-11-09"}, {"status", "active"}})});
  const std::string note = repeated("记", 20'000);  // 60 KB
  for (int batch = 0; batch < 4; ++batch) {
    json ops = json::array();
    for (int i = 0; i < 50; ++i) {
      const int n = batch * 50 + i;
      const int minute = 6 * 60 + n / 7 * 5;  // one after another on each day
      char start[16], end[16];
      std::snprintf(start, sizeof start, "%02d:%02d", minute / 60, minute % 60);
      std::snprintf(end, sizeof end, "%02d:%02d", (minute + 5) / 60, (minute + 5) % 60);
      ops.push_back(op("lesson", "heavy-l" + std::to_string(n),
                       {{"week_plan_id", "heavy"},
                        {"child_id", "heavy-kid"},
                        {"lesson_date", "2026-11-" + std::to_string(10 + n % 7)},
                        {"week_day", n % 7 + 1},
                        {"course_name", "阅读"},
                        {"start_time", start},
                        {"end_time", end},
                        {"duration_minutes", 5},
                        {"points", 1},
                        {"note", note}}));
    }
    push(server, parent, ops);
  }
  const auto export_of = [&](const std::string& child) {
    return call(server, "GET",
                "/children/" + child + "/stats/export?period=month&from=2026-11-01&to=2026-11-30",
                parent.access_token);
  };
  ASSERT_EQ(export_of("kid").status, 200);

  // The peak starts again from the memory resident now.
  std::ofstream(std::filesystem::path("/proc") / std::to_string(server.pid()) / "clear_refs")
      << "5";
  const long before = resident_kib(server.pid());
  std::mutex mutex;
  int heavy_rows = -1;
  const auto exports = at_once(16, [&](int i) {
    Answer answer = export_of(i % 2 ? "kid" : "heavy-kid");
    if (answer.status == 429) {
      EXPECT_GE(answer.body["data"]["retry_after"].get<int>(), 1) << answer.text;
    } else if (answer.status == 200 && i % 2 == 0) {
      std::lock_guard lock(mutex);
      const std::string sheet = part_of(answer.text, "xl/worksheets/sheet5.xml");
      int rows = 0;
      for (std::size_t at = sheet.find("<row"); at != std::string::npos;
           at = sheet.find("<row", at + 1))
        ++rows;
      heavy_rows = rows - 1;  // below the heading
    }
    return answer.status;
  });
  EXPECT_EQ(count_of(exports, 200) + count_of(exports, 429), 16);
  EXPECT_GE(count_of(exports, 200), 1);
  if (heavy_rows >= 0) {
    EXPECT_EQ(heavy_rows, 200) << "every lesson of the heavy child's month";
  }
  if (memory_is_measured()) {
    EXPECT_LT(memory_kib(server.pid(), "VmHWM") - before, 48 * 1024)
        << "16 exports at once of an account with 12 MB of notes";
  }
  expect_alive(server, parent);
}

TEST_F(Hostile, AStalledDatabaseDelaysOnlyTheRequestsThatNeedIt) {
  ServerProcess server;
  Account parent = register_account(server, "stalled");
  push_week(server, parent, "plan", 2);
  const long long head = call(server, "GET", "/sync/status", parent.access_token)
                             .body["data"]["server_cursor"]
                             .get<long long>();
  // A pull at the head: what the server answers soonest, with one read of the token.
  const std::string pull =
      get_request("/sync/changes?cursor=" + std::to_string(head), parent.access_token);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(from_address(server.port(), "127.0.0.1",
                           pull.substr(0, pull.size() - 2) + "Connection: close\r\n\r\n")
                  .status,
              200);
  if (!ServerProcess::on_postgres()) GTEST_SKIP() << "SQLite's readers never wait for a writer";

  // The token table locked, as a migration or an operator's statement holds it.
  std::thread stall([&] {
    server.execute_sql(
        "DO $$ BEGIN LOCK TABLE tokens IN ACCESS EXCLUSIVE MODE; PERFORM pg_sleep(6); END $$");
  });
  const std::string locked =
      "SELECT count(*) FROM pg_locks WHERE relation = 'tokens'::regclass AND granted AND mode = "
      "'AccessExclusiveLock'";
  while (server.query_number(locked) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::unique_ptr<StalledReader>> waiting;
  for (int i = 0; i < 16; ++i)
    waiting.push_back(std::make_unique<StalledReader>(server.port(), pull));
  // What needs no database answers while the lock is still held.
  Answer ota = call(server, "GET", "/ota/latest?channel=stable", "");
  EXPECT_NE(ota.status, 0);
  EXPECT_EQ(server.query_number(locked), 1) << "answered only once the stall was over";
  stall.join();
  for (const auto& reader : waiting) EXPECT_TRUE(reader->answer_begun(std::chrono::minutes(1)));
  expect_alive(server, parent);
}

TEST_F(Hostile, OneAccountsRequestsTakeNoMoreThanItsShareOfTheWorkers) {
  // Four workers: two of them at most for each account at once.
  ServerProcess server({{"--threads=4"}});
  Account heavy = register_account(server, "heavyshare");
  Account family = register_account(server, "lightshare", "device-2");
  push_week(server, heavy, "plan", 1);
  expect_alive(server, family);  // its device's activity is written before the lock

  soci::session held;
  hold_pushes_of(server, held, heavy);
  // Four times the workers, so that the family's request comes after most of them.
  std::vector<std::unique_ptr<StalledReader>> pushes;
  for (int i = 0; i < 16; ++i)
    pushes.push_back(std::make_unique<StalledReader>(server.port(), one_push_request(heavy)));
  if (ServerProcess::on_postgres()) {
    while (!a_push_waits(server)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Another family's request is served meanwhile: it takes a worker the heavy account may not.
  StalledReader status(server.port(), get_request("/sync/status", family.access_token));
  EXPECT_TRUE(status.answer_begun(std::chrono::minutes(1)));
  for (const auto& push : pushes)
    EXPECT_FALSE(push->answer_begun(std::chrono::milliseconds(0)))
        << "the family was served only once a heavy push gave its worker back";
  held << "ROLLBACK";
  for (const auto& push : pushes) EXPECT_TRUE(push->answer_begun(std::chrono::minutes(1)));
  expect_alive(server, heavy);
}

TEST_F(Hostile, OneAccountRunsFewerRequestsAtOnceThanTheServerHasCores) {
  // The default 64 workers on three cores: one account's requests at once keep at most two of
  // them busy, whatever the workers, and another family's request finds the third.
  std::unique_ptr<ServerProcess> started;
  {
    FewerCores three(3);
    started = std::make_unique<ServerProcess>();
  }
  ServerProcess& server = *started;
  Account heavy = register_account(server, "heavycores");
  Account family = register_account(server, "lightcores", "device-2");
  push_week(server, heavy, "plan", 1);
  expect_alive(server, family);

  soci::session held;
  hold_pushes_of(server, held, heavy);
  // Fewer than a quarter of the workers, more than the account's share of the cores.
  std::vector<std::unique_ptr<StalledReader>> pushes;
  for (int i = 0; i < 8; ++i)
    pushes.push_back(std::make_unique<StalledReader>(server.port(), one_push_request(heavy)));
  // The first push runs and waits on the database (the next one waits for it on PostgreSQL too).
  while (!a_push_waits(server)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  StalledReader first(server.port(), get_request("/sync/status", family.access_token));
  EXPECT_TRUE(first.answer_begun(std::chrono::minutes(1)));

  // The heavy account's own next request waits behind its pushes; another family's requests,
  // sent after it one by one, do not.
  StalledReader own(server.port(), get_request("/sync/status", heavy.access_token));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(call(server, "GET", "/sync/status", family.access_token).status, 200);
  EXPECT_FALSE(own.answer_begun(std::chrono::milliseconds(0)))
      << "more of one account's requests ran at once than the cores leave it";
  held << "ROLLBACK";
  EXPECT_TRUE(own.answer_begun(std::chrono::minutes(1)));
  for (const auto& push : pushes) EXPECT_TRUE(push->answer_begun(std::chrono::minutes(1)));
}

TEST_F(Hostile, AChangesPageIsBoundedInBytesAsWellAsRows) {
  ServerProcess server;
  Account parent = register_account(server, "bigpages");
  // 80 courses of 60 KB each: 4.8 MB, which one page of 500 rows would have held whole.
  json ops = json::array();
  for (int i = 0; i < 80; ++i)
    ops.push_back(op("course", "c" + std::to_string(100 + i), {{"name", "课"}, {"remark", "备"}}));
  for (int half = 0; half < 2; ++half)
    push(server, parent,
         json(std::vector<json>(ops.begin() + 40 * half, ops.begin() + 40 * half + 40)));
  lengthen_courses(server);

  std::set<std::string> seen;
  long long cursor = 0;
  int pages = 0;
  for (bool more = true; more && pages < 100; ++pages) {
    Answer page =
        call(server, "GET", "/sync/changes?cursor=" + std::to_string(cursor) + "&limit=500",
             parent.access_token);
    ASSERT_EQ(page.status, 200) << page.text.substr(0, 200);
    EXPECT_LT(page.text.size(), 3u * 1024 * 1024) << "page " << pages;
    for (const json& item : page.body["data"]["items"])
      EXPECT_TRUE(seen.insert(item["entity_id"]).second) << "sent twice: " << item["entity_id"];
    cursor = page.body["data"]["next_cursor"];
    more = page.body["data"]["has_more"];
  }
  EXPECT_GE(pages, 2);
  for (int i = 0; i < 80; ++i) EXPECT_TRUE(seen.contains("c" + std::to_string(100 + i))) << i;
}

TEST_F(Hostile, BootstrapsAtOnceAreBoundedForTheServer) {
  ServerProcess server;
  std::vector<Account> heavy;
  json ops = json::array();
  for (int i = 0; i < 100; ++i)
    ops.push_back(op("course", "c" + std::to_string(i), {{"name", "课"}, {"remark", "备"}}));
  for (const char* name : {"heavyone", "heavytwo"}) {
    heavy.push_back(register_account(server, name));
    push(server, heavy.back(), ops);
  }
  lengthen_courses(server);  // about 6 MB each, more than the socket buffers hold
  Account other = register_account(server, "lightfamily", "device-2");
  // Each heavy account takes all the turns one account may, and together every turn there is.
  std::vector<std::unique_ptr<StalledReader>> stalled;
  for (const Account& account : heavy)
    for (int i = 0; i < 4; ++i) {
      stalled.push_back(std::make_unique<StalledReader>(
          server.port(), get_request("/sync/bootstrap", account.access_token)));
      ASSERT_TRUE(stalled.back()->answer_begun(std::chrono::minutes(1)));
    }
  EXPECT_EQ(call(server, "GET", "/sync/bootstrap", other.access_token).status, 503);
  EXPECT_EQ(call(server, "GET", "/sync/status", other.access_token).status, 200);
  stalled.clear();
  // The turns come back as the stalled readers leave.
  int status = 503;
  for (int i = 0; i < 100 && status == 503; ++i) {
    status = call(server, "GET", "/sync/bootstrap", other.access_token).status;
    if (status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
}

TEST_F(Hostile, TheMemoryOfABurstOfLargeAnswersIsGivenBack) {
  ServerProcess server;
  Account parent = register_account(server, "burst");
  // 200 courses of 60 KB: 12 MB of rows, six pages at the most bytes a page takes.
  for (int batch = 0; batch < 4; ++batch) {
    json ops = json::array();
    for (int i = 0; i < 50; ++i)
      ops.push_back(op("course", "c" + std::to_string(100 + 50 * batch + i),
                       {{"name", "课"}, {"remark", "备"}}));
    push(server, parent, ops);
  }
  lengthen_courses(server);
  const long before = resident_kib(server.pid());
  // Pulls at once from cursors all over the feed, more pages than the page cache keeps.
  const auto pulls = at_once(48, [&](int i) {
    return call(server, "GET", "/sync/changes?cursor=" + std::to_string(i * 4) + "&limit=500",
                parent.access_token)
        .status;
  });
  EXPECT_EQ(count_of(pulls, 200), 48);
  // Given back once the answers are gone: the worker's trim runs soon after the last is written.
  const long bound = before * 3 / 2 + 48 * 1024;
  long after = resident_kib(server.pid());
  for (int i = 0; i < 100 && after > bound && memory_is_measured(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = resident_kib(server.pid());
  }
  if (memory_is_measured()) {
    EXPECT_LE(after, bound) << "before the burst: " << before << " KiB";
  }
}
