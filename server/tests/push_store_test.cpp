// Pushes as the database stores them against the push plan over the same history held in memory:
// over random histories on SQLite and PostgreSQL (replays, op ids rewritten, deletes of missing
// rows, several operations on one row in a batch, ids and payloads with the characters a literal
// must escape), every answer is the plan's, byte for byte, and the feed holds the plan's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scratch_database.hpp"
#include "sync/push_plan.hpp"
#include "sync/push_request.hpp"
#include "sync/sync_service.hpp"

using namespace tarnoveli::server;

namespace {

// What the plan knows of an account, and the rows the feed must give back.
struct Model {
  long long last_seq = 0;
  std::map<sync::RowKey, sync::RowState> rows;
  std::map<sync::RowKey, Json> feed_items;  // each row as the feed writes it
  std::map<std::string, sync::StoredResult> results;

  std::string push(const std::string& account, const std::vector<sync::PushItem>& items) {
    sync::PushPlan plan = sync::plan_push(items, account, last_seq, rows, results);
    for (const auto& [key, write] : plan.row_writes) {
      const bool removed = write.action == sync::Action::remove;
      rows[key] =
          sync::RowState{write.server_seq, removed, static_cast<long long>(write.payload.size()),
                         key.first == "user_pref" && !removed ? write.payload : ""};
      feed_items[key] = Json{{"entity_type", key.first},
                             {"entity_id", key.second},
                             {"action", sync::action_name(write.action)},
                             {"payload", Json::parse(write.payload)},
                             {"revision", write.server_seq},
                             {"server_seq", write.server_seq}};
    }
    for (const auto& [op_id, stored] : plan.result_writes) results[op_id] = stored;
    last_seq = plan.last_seq;
    std::string out = R"({"results":[)";
    for (std::size_t i = 0; i < plan.results.size(); ++i) out += (i ? "," : "") + plan.results[i];
    return out + "]}";
  }
};

// Texts with what an array literal or a statement must escape or keep.
const char* const awkward[] = {"a",      "b\"q",   "c\\d", "{e,f}", "NULL", " g ",
                               "第一课", "h\\\"i", "j'k",  "l\tm",  "",     "n\\u0000"};

std::string random_push(std::mt19937& random, int& op_counter) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* types[] = {"lesson", "child", "user_pref"};
  static const char* actions[] = {"create", "update", "delete"};
  Json operations = Json::array();
  const int count = pick(6) == 0 ? 150 + pick(51) : 1 + pick(8);
  for (int i = 0; i < count; ++i) {
    // An old op id now and then: a replay when the rest is the same, else a rewrite.
    const std::string op_id = pick(4) == 0 ? "op-" + std::to_string(pick(op_counter + 1))
                                           : "op-" + std::to_string(++op_counter);
    const std::string entity_id =
        pick(10) == 0 ? "local" : "e-" + std::string(awkward[pick(11)]) + std::to_string(pick(6));
    Json payload = {{"v", pick(3)}, {"name", std::string(awkward[pick(12)]) + "课"}};
    if (pick(8) == 0) payload["note"] = std::string("nul\0inside", 11);
    if (pick(3) == 0) payload["nested"] = {{"list", {1, "二", nullptr, true}}};
    Json op = {{"op_id", op_id},         {"entity_type", types[pick(3)]},
               {"entity_id", entity_id}, {"action", actions[pick(3)]},
               {"payload", payload},     {"base_revision", nullptr}};
    if (pick(25) == 0) op["payload"] = "not an object";  // refused alone
    operations.push_back(op);
  }
  return Json{{"device_id", "device-1"}, {"operations", operations}}.dump();
}

std::string feed_of(sync::SyncService& service, const std::string& account) {
  Json items = Json::array();
  for (long long cursor = 0;;) {
    auto page = service.changes(account, cursor, 500);
    if (!page.ok()) return "unavailable";
    std::string text;
    for (const std::string& piece : **page) text += piece;
    Json read = Json::parse(text);
    for (Json& item : read["items"]) items.push_back(std::move(item));
    if (!read["has_more"].get<bool>()) break;
    cursor = read["next_cursor"].get<long long>();
  }
  return items.dump();
}

class PushStore : public ::testing::TestWithParam<std::string> {};

TEST_P(PushStore, AnswersAndStoresWhatThePlanDecidesOverTheSameHistory) {
  tarnoveli::test::ScratchDatabase scratch(GetParam());
  const Clock clock;
  sync::SyncService service(scratch.get(), clock, 0, 0);
  std::mt19937 random(20261217);
  const std::string accounts[] = {"account-a", "account-\"b\\"};
  std::map<std::string, Model> models;
  int op_counter = 0;
  for (int step = 0; step < 60; ++step) {
    const std::string& account = accounts[random() % 2];
    const auto items = sync::read_push_request(random_push(random, op_counter));
    ASSERT_TRUE(items.ok());
    auto answer = service.push(account, items.value());
    ASSERT_TRUE(answer.ok()) << answer.failure().message;
    ASSERT_EQ(*answer, models[account].push(account, items.value())) << "step " << step;
  }
  for (auto& [account, model] : models) {
    std::vector<std::pair<long long, Json>> by_seq;
    for (const auto& [key, item] : model.feed_items)
      by_seq.emplace_back(item["server_seq"].get<long long>(), item);
    std::sort(by_seq.begin(), by_seq.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json expected = Json::array();
    for (const auto& [seq, item] : by_seq) expected.push_back(item);
    EXPECT_EQ(feed_of(service, account), expected.dump()) << account;
  }
}

// Devices that resend one operation at once, through two processes: the first to take the
// account's lock applies it and every later one reads its stored answer, so all answer the same and
// the account takes one seq per operation.
TEST_P(PushStore, ConcurrentResendsOfOneOperationApplyItOnce) {
  tarnoveli::test::ScratchDatabase scratch(GetParam());
  const Clock clock;
  sync::SyncService first(scratch.get(), clock, 0, 0), second(scratch.get(), clock, 0, 0);
  constexpr int devices = 6, operations = 15;
  std::vector<std::vector<std::string>> answers(devices);
  std::vector<std::thread> threads;
  for (int device = 0; device < devices; ++device) {
    threads.emplace_back([&, device] {
      sync::SyncService& service = device % 2 ? second : first;
      for (int n = 0; n < operations; ++n) {
        const std::string body = Json{{"device_id", "d"},
                                      {"operations",
                                       {{{"op_id", "op-" + std::to_string(n)},
                                         {"entity_type", "lesson"},
                                         {"entity_id", "e-" + std::to_string(n)},
                                         {"action", "create"},
                                         {"payload", {{"n", n}}}}}}}
                                     .dump();
        auto answer = service.push("account", sync::read_push_request(body).value());
        answers[device].push_back(answer.ok() ? *answer : answer.failure().message);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int device = 1; device < devices; ++device) EXPECT_EQ(answers[device], answers[0]);
  auto status = first.status("account");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["server_cursor"], operations);
}

INSTANTIATE_TEST_SUITE_P(Databases, PushStore, ::testing::Values("sqlite", "postgresql"));

}  // namespace
