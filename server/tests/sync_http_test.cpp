// The sync endpoints of the real server on loopback: push decisions, the feed, bootstrap, replays,
// isolation between accounts, malformed input, database faults and concurrent writers.
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "error_codes.hpp"
#include "http/envelope_text.hpp"
#include "server_process.hpp"
#include "store/database.hpp"
#include "store/migrations.hpp"
#include "sync/sync_service.hpp"
#include "sync/sync_store.hpp"

using namespace tarnoveli::test;
using nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

// An account as the tests use it: the access token, the user id from the registration answer, and
// the device id it pushes as.
struct Family {
  std::string token;
  std::string user_id;
  std::string device_id;
};

// Asks for a registration code, reads it back from the server's mail spool through latest_code,
// then registers; any non-200 throws, so a suite setup fails at once instead of testing with an
// empty token.
Family sign_up(const ServerProcess& server, const std::string& name) {
  auto client = server.client();
  const std::string email = name + "@example.com";
  json code_request = {{"purpose", "register"}, {"email", email}};
  Answer sent = request(client, "POST", "/api/v1/auth/email-code", &code_request);
  if (sent.status != 200) throw std::runtime_error("email-code: " + sent.text);
  // The device id "device-" + name keeps each family's pushes on a device of its own.
  Family family{"", "", "device-" + name};
  json registration = {{"username", name},
                       {"password", "correct horse 42"},
                       {"email", email},
                       {"phone", "13800138000"},
                       {"email_code", server.latest_code(email)},
                       {"parent_pin", "2468"},
                       {"device_id", family.device_id},
                       {"device_name", "测试设备"}};
  Answer registered = request(client, "POST", "/api/v1/auth/register", &registration);
  if (registered.status != 200) throw std::runtime_error("register: " + registered.text);
  // The token and user id are taken from data.access_token and data.user.id of the registration
  // answer.
  family.token = registered.body["data"]["access_token"];
  family.user_id = registered.body["data"]["user"]["id"];
  return family;
}

// Concatenates `part` `times` times; used to build deeply nested raw JSON text.
std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// `inner` inside `levels` objects: {"n":{"n":...inner}}.
json nested(int levels, json inner) {
  // For levels 2 and {"v":1} the result is {"n":{"n":{"v":1}}}; each pass wraps the previous value
  // once more.
  for (int i = 0; i < levels; ++i) inner = json{{"n", std::move(inner)}};
  return inner;
}

// One push operation; base_revision defaults to null, meaning the device names no revision of the
// row, and every operation carries the same client_ts.
json op(const std::string& op_id, const std::string& type, const std::string& id,
        const std::string& action, json payload = json::object(), json base_revision = nullptr) {
  return {{"op_id", op_id},
          {"entity_type", type},
          {"entity_id", id},
          {"action", action},
          {"payload", payload},
          {"base_revision", base_revision},
          {"client_ts", "2025-03-05T00:30:00.000Z"}};
}

// Answers the raw Answer without checking its status, for tests that expect a refusal.
Answer push(httplib::Client& client, const Family& family, json ops) {
  json body = {{"device_id", family.device_id}, {"operations", std::move(ops)}};
  return request(client, "POST", "/api/v1/sync/push", &body, family.token);
}

// The results of a push that must succeed as a whole.
json push_ok(httplib::Client& client, const Family& family, json ops) {
  // On a non-200 answer the body may be null, so the results read from it are null too and the
  // failure is only the EXPECT above.
  Answer answer = push(client, family, std::move(ops));
  EXPECT_EQ(answer.status, 200) << answer.text;
  return answer.body["data"]["results"];
}

// The account's server_cursor from /sync/status, the highest server_seq the account has; each
// accepted change moves it by one.
long long cursor_of(httplib::Client& client, const Family& family) {
  Answer answer = request(client, "GET", "/api/v1/sync/status", nullptr, family.token);
  EXPECT_EQ(answer.status, 200) << answer.text;
  return answer.body["data"]["server_cursor"];
}

// One page of the feed from `cursor` (exclusive) with the given limit; the answer's data holds
// items, next_cursor and has_more.
json page(httplib::Client& client, const Family& family, long long cursor, long long limit) {
  Answer answer = request(
      client, "GET",
      "/api/v1/sync/changes?cursor=" + std::to_string(cursor) + "&limit=" + std::to_string(limit),
      nullptr, family.token);
  EXPECT_EQ(answer.status, 200) << answer.text;
  return answer.body["data"];
}

// The state a device rebuilds from the feed: entity key -> the last change item.
using State = std::map<std::string, json>;

// For example "lesson" and "decision-1" give "lesson/decision-1".
std::string key_of(const json& item) {
  return item["entity_type"].get<std::string>() + "/" + item["entity_id"].get<std::string>();
}

// Pages the whole feed from `cursor` into `state`; answers the number of pages.
int read_feed(httplib::Client& client, const Family& family, State& state, long long& cursor,
              long long limit) {
  // Each item must have a server_seq above the cursor so far, and next_cursor must equal the last
  // item's seq, or stay unchanged on an empty page; a later item for the same key replaces the
  // earlier one, and `cursor` is left at the end so a later call continues from there.
  int pages = 0;
  for (;;) {
    json data = page(client, family, cursor, limit);
    ++pages;
    for (const json& item : data["items"]) {
      EXPECT_GT(item["server_seq"].get<long long>(), cursor);
      cursor = item["server_seq"];
      state[key_of(item)] = item;
    }
    EXPECT_EQ(data["next_cursor"], cursor);
    if (!data["has_more"].get<bool>()) return pages;
  }
}

// Drops tombstones, so the result is comparable with a bootstrap, which lists live rows only.
State live_only(const State& state) {
  State live;
  for (const auto& [key, item] : state) {
    if (item["action"] != "delete") live[key] = item;
  }
  return live;
}

// The bootstrap groups items by store and leaves entity_type out of them; it is added back so each
// item is keyed like a feed item and the two can be compared by key.
State bootstrap_state(httplib::Client& client, const Family& family,
                      long long* server_cursor = nullptr) {
  Answer answer = request(client, "GET", "/api/v1/sync/bootstrap", nullptr, family.token);
  EXPECT_EQ(answer.status, 200) << answer.text;
  State state;
  for (const auto& [type, store] : answer.body["data"]["entities"].items()) {
    for (const json& item : store["items"]) {
      json as_change = item;
      as_change["entity_type"] = type;
      state[type + "/" + item["entity_id"].get<std::string>()] = as_change;
    }
  }
  if (server_cursor) *server_cursor = answer.body["data"]["server_cursor"];
  return state;
}

// One server and two families shared by every test of the suite; since their rows persist from
// test to test, each test uses entity ids and op ids of its own. TearDownTestSuite deletes in
// reverse order of creation.
class SyncHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    family_ = new Family(sign_up(*server_, "syncfamily"));
    other_ = new Family(sign_up(*server_, "otherfamily"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete family_;
    delete server_;
  }
  static ServerProcess* server_;
  static Family* family_;
  static Family* other_;
};

ServerProcess* SyncHttp::server_ = nullptr;
Family* SyncHttp::family_ = nullptr;
Family* SyncHttp::other_ = nullptr;

// What the feed must show for the row after the decision: no row, a live row, or a tombstone.
enum class After { absent, live, tombstone };

struct Step {
  std::string action;
  json payload = json::object();
};

// One push decision: the pushes that set the row up, the operation under test and what must follow
// from it.
struct DecisionCase {
  std::string name;
  std::vector<Step> before;  // pushed first, one push each
  Step op;
  bool stale_base;  // the operation names revision 1, older than the row's
  // Whether the operation must add one change to the feed, moving the cursor by one.
  bool new_change;
  After after;
};

// Every case is accepted whatever the row's state or base revision, and an accepted write replaces
// the row as a whole; only deletes of rows that are already missing or deleted add no change.
TEST_F(SyncHttp, PushDecisionsAreLenientAndLastWriterWins) {
  const std::vector<DecisionCase> cases = {
      {"create of a missing row", {}, {"create", {{"v", 1}}}, false, true, After::live},
      {"create over a live row",
       {{"create", {{"v", 1}}}},
       {"create", {{"v", 2}}},
       false,
       true,
       After::live},
      {"create over a tombstone",
       {{"create", {{"v", 1}}}, {"delete"}},
       {"create", {{"v", 2}}},
       false,
       true,
       After::live},
      {"update of a missing row", {}, {"update", {{"v", 2}}}, true, true, After::live},
      {"update revives a tombstone",
       {{"create", {{"v", 1}}}, {"delete"}},
       {"update", {{"v", 2}}},
       false,
       true,
       After::live},
      {"update with a stale base",
       {{"create", {{"v", 1}}}, {"update", {{"v", 3}}}},
       {"update", {{"v", 2}}},
       true,
       true,
       After::live},
      {"delete with a stale base",
       {{"create", {{"v", 1}}}, {"update", {{"v", 3}}}},
       {"delete"},
       true,
       true,
       After::tombstone},
      {"delete of a live row", {{"create", {{"v", 1}}}}, {"delete"}, false, true, After::tombstone},
      {"delete of a missing row", {}, {"delete"}, false, false, After::absent},
      {"delete of a tombstone",
       {{"create", {{"v", 1}}}, {"delete"}},
       {"delete"},
       false,
       false,
       After::tombstone},
  };
  auto client = server_->client();
  push_ok(client, *family_,
          json::array({op("warm-up", "child", "warm-up", "create", {{"name", "预热"}})}));

  int serial = 0;
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own row, "decision-1", "decision-2" and so on; serial also counts the
    // setup pushes, so every op id differs.
    const std::string id = "decision-" + std::to_string(++serial);
    long long revision = 0;
    for (const Step& step : c.before) {
      json results =
          push_ok(client, *family_,
                  json::array({op("before-" + std::to_string(++serial), "lesson", id, step.action,
                                  step.payload, revision ? json(revision) : json(nullptr))}));
      revision = results[0]["revision"];
    }
    const long long before = cursor_of(client, *family_);
    // Stale cases name revision 1; the others name the row's current revision, or null when the
    // row was never written.
    json base = c.stale_base ? json(1) : (revision ? json(revision) : json(nullptr));
    const std::string op_id = "decision-op-" + std::to_string(serial);
    json results = push_ok(client, *family_,
                           json::array({op(op_id, "lesson", id, c.op.action, c.op.payload, base)}));
    ASSERT_EQ(results.size(), 1u);
    const json& result = results[0];
    EXPECT_EQ(result["op_id"], op_id);
    EXPECT_EQ(result["status"], "accepted");
    // entity_id appears in a result only when the server keeps the row under another id, as with
    // the preference row below.
    EXPECT_FALSE(result.contains("entity_id"));

    const long long after = cursor_of(client, *family_);
    // A new change gets the next seq, and the row's revision is that same seq, so result, cursor
    // and revision must all agree.
    if (c.new_change) {
      EXPECT_EQ(after, before + 1);
      EXPECT_EQ(result["server_seq"], after);
      EXPECT_EQ(result["revision"], after);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(result["revision"], revision);  // the tombstone's, 0 for a row never seen
    }

    State state;
    long long cursor = 0;
    // The whole feed is read from zero for every case, so the state reflects everything the family
    // holds.
    read_feed(client, *family_, state, cursor, 500);
    auto row = state.find("lesson/" + id);
    switch (c.after) {
      case After::absent:
        EXPECT_EQ(row, state.end());
        break;
      case After::live:
        ASSERT_NE(row, state.end());
        // The payload must equal the operation's own payload, so an update of a lesson replaces
        // the row's payload instead of merging into it.
        EXPECT_EQ(row->second["action"], c.op.action);
        EXPECT_EQ(row->second["payload"], c.op.payload);
        break;
      case After::tombstone:
        ASSERT_NE(row, state.end());
        EXPECT_EQ(row->second["action"], "delete");
        break;
    }
  }
}

// A user_pref row pushed as "local" is stored and answered under the account's user id.
TEST_F(SyncHttp, PreferenceRowLocalIsKeptUnderTheUserId) {
  auto client = server_->client();
  json results = push_ok(
      client, *family_,
      json::array({op("pref-1", "user_pref", "local", "create", {{"theme_id", "forest"}})}));
  EXPECT_EQ(results[0]["status"], "accepted");
  EXPECT_EQ(results[0]["entity_id"], family_->user_id);

  // Another device that knows no user yet writes "local" too: the same row, not a second one.
  results = push_ok(
      client, *family_,
      json::array({op("pref-2", "user_pref", "local", "create", {{"theme_id", "sea_salt"}})}));
  EXPECT_EQ(results[0]["entity_id"], family_->user_id);

  State state;
  long long cursor = 0;
  read_feed(client, *family_, state, cursor, 500);
  // No row is ever listed under "local"; the only row is the user id's, holding the latest write.
  EXPECT_EQ(state.count("user_pref/local"), 0u);
  ASSERT_EQ(state.count("user_pref/" + family_->user_id), 1u);
  EXPECT_EQ(state["user_pref/" + family_->user_id]["payload"]["theme_id"], "sea_salt");
}

// Unlike lessons, a preference update merges its keys into the row, and a stale base does not
// discard it.
TEST_F(SyncHttp, EachPreferenceKeepsTheLastValueSetForIt) {
  auto client = server_->client();
  const std::string row = family_->user_id;
  // The PC sets the reminder leads twice; the phone, which has seen neither, changes its theme and
  // then its colour mode from the row's first revision; a batch may carry the row twice.
  push_ok(client, *family_,
          json::array({op("pc-1", "user_pref", row, "create",
                          {{"theme_id", "morning"}, {"remind_leads_minutes", {30}}})}));
  push_ok(
      client, *family_,
      json::array({op("pc-2", "user_pref", row, "update", {{"remind_leads_minutes", {45}}}, 1)}));
  // Both phone updates name revision 1 and are in one batch; each keeps its own key.
  push_ok(client, *family_,
          json::array({op("phone-1", "user_pref", row, "update", {{"theme_id", "forest"}}, 1),
                       op("phone-2", "user_pref", row, "update", {{"color_mode", "dark"}}, 1)}));
  // A resent operation is the same change, not a second one over the newer settings.
  push_ok(
      client, *family_,
      json::array({op("pc-2", "user_pref", row, "update", {{"remind_leads_minutes", {45}}}, 1)}));

  State state;
  long long cursor = 0;
  read_feed(client, *family_, state, cursor, 500);
  // theme_id comes from phone-1, color_mode from phone-2, and the reminder leads from pc-2; the
  // resent pc-2 changes nothing, since a resend answers its stored result.
  EXPECT_EQ(state["user_pref/" + row]["payload"],
            (json{{"theme_id", "forest"}, {"remind_leads_minutes", {45}}, {"color_mode", "dark"}}));

  // Deleted, the row starts again from what the next write carries.
  push_ok(client, *family_, json::array({op("gone", "user_pref", row, "delete")}));
  push_ok(client, *family_,
          json::array({op("again", "user_pref", row, "create", {{"sound_enabled", true}})}));
  read_feed(client, *family_, state, cursor, 500);
  // After a delete and a new create, none of the old keys come back.
  EXPECT_EQ(state["user_pref/" + row]["payload"], (json{{"sound_enabled", true}}));
}

TEST_F(SyncHttp, FeedFromZeroRebuildsTheStateWithTombstonesAndPages) {
  // A server of its own, so the feed holds only this test's rows and the page counts are exact.
  ServerProcess server;
  Family family = sign_up(server, "feedfamily");
  auto client = server.client();

  // 600 creates, then a third of them updated and a sixth deleted.
  std::map<std::string, json> expected;  // key -> payload, or null for a tombstone
  for (int batch = 0; batch < 3; ++batch) {
    json ops = json::array();
    for (int i = 0; i < 200; ++i) {
      const std::string id = "row-" + std::to_string(batch * 200 + i);
      json payload = {{"n", batch * 200 + i}, {"name", "课程 " + id}};
      ops.push_back(op("c-" + id, "course", id, "create", payload));
      expected["course/" + id] = payload;
    }
    push_ok(client, family, ops);
  }
  json ops = json::array();
  // i runs 0, 3, ..., 597, 200 rows: even i are deleted and odd i updated, for example row-0
  // deleted and row-3 renamed; base revision 1 is stale for most rows, which the server accepts.
  for (int i = 0; i < 600; i += 3) {
    const std::string id = "row-" + std::to_string(i);
    if (i % 2 == 0) {
      ops.push_back(op("d-" + id, "course", id, "delete", json::object(), 1));
      expected["course/" + id] = nullptr;
    } else {
      json payload = {{"n", i}, {"name", "改名 " + id}};
      ops.push_back(op("u-" + id, "course", id, "update", payload, 1));
      expected["course/" + id] = payload;
    }
  }
  push_ok(client, family, ops);

  // Pages of at most 500 even when more is asked; the last page says there is no more.
  json first = page(client, family, 0, 1000);
  // A limit of 1000 still gives 500 items, so 500 is the largest page.
  EXPECT_EQ(first["items"].size(), 500u);
  EXPECT_TRUE(first["has_more"]);
  EXPECT_EQ(first["next_cursor"], first["items"].back()["server_seq"]);

  for (long long limit : {500LL, 7LL}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    State state;
    long long cursor = 0;
    const int pages = read_feed(client, family, state, cursor, limit);
    // The feed lists each row once, at its latest change, so 600 rows give ceil(600/limit) pages:
    // 2 at limit 500 and 86 at limit 7.
    EXPECT_EQ(pages, (600 + limit - 1) / limit);
    EXPECT_EQ(cursor, cursor_of(client, family));
    ASSERT_EQ(state.size(), expected.size());
    for (const auto& [key, payload] : expected) {
      SCOPED_TRACE(key);
      ASSERT_EQ(state.count(key), 1u);
      if (payload.is_null()) {
        EXPECT_EQ(state[key]["action"], "delete");
      } else {
        EXPECT_EQ(state[key]["payload"], payload);
      }
      // Every row's revision is the seq of its latest change.
      EXPECT_EQ(state[key]["revision"], state[key]["server_seq"]);
    }
  }

  // Past the end: no items, the cursor given back, no more.
  const long long end = cursor_of(client, family);
  // A cursor at the head answers an empty page that hands the same cursor back.
  json past = page(client, family, end, 500);
  EXPECT_TRUE(past["items"].empty());
  EXPECT_EQ(past["next_cursor"], end);
  EXPECT_EQ(past["has_more"], false);
}

// The pushed text is compared as text, so the server must keep key order, an integer beyond what a
// double holds exactly, the string "1" and the nested empty object unchanged.
TEST_F(SyncHttp, PayloadComesBackAsSent) {
  auto client = server_->client();
  // Key order, JSON types, text that looks like a number, nesting and Chinese text.
  const std::string payload =
      R"({"zeta":1,"alpha":"1","none":null,"half":1.5,"big":9007199254740993,)"
      R"("list":[1,"x",false],"nested":{"k":true,"e":{}},"名字":"小明"})";
  const std::string body =
      R"({"device_id":"d","operations":[{"op_id":"exact-1","entity_type":"child",)"
      R"("entity_id":"exact-row","action":"create","payload":)" +
      payload + R"(,"base_revision":null,"client_ts":"2025-03-05T00:30:00.000Z"}]})";
  Answer pushed =
      request_raw(client, "POST", "/api/v1/sync/push", body, "application/json", family_->token);
  ASSERT_EQ(pushed.status, 200) << pushed.text;
  const long long seq = pushed.body["data"]["results"][0]["server_seq"];

  // Cursor seq - 1 with limit 1 fetches exactly this change.
  Answer feed =
      request(client, "GET", "/api/v1/sync/changes?cursor=" + std::to_string(seq - 1) + "&limit=1",
              nullptr, family_->token);
  EXPECT_NE(feed.text.find(R"("payload":)" + payload), std::string::npos) << feed.text;
  Answer snapshot = request(client, "GET", "/api/v1/sync/bootstrap", nullptr, family_->token);
  EXPECT_NE(snapshot.text.find(R"("payload":)" + payload), std::string::npos);
}

TEST_F(SyncHttp, BootstrapAnswersLiveRowsByStoreWithTheCursor) {
  ServerProcess server;
  Family family = sign_up(server, "bootfamily");
  auto client = server.client();
  // Five changes, seqs 1 to 5; b4 deletes kid-2, so two children were written but only one is
  // live.
  push_ok(client, family,
          json::array({op("b1", "child", "kid-1", "create", {{"name", "小红"}}),
                       op("b2", "child", "kid-2", "create", {{"name", "小刚"}}),
                       op("b3", "course", "math", "create", {{"name", "数学"}}),
                       op("b4", "child", "kid-2", "delete", json::object(), 2),
                       op("b5", "promise", "p-1", "create", {{"title", "周末去公园"}})}));

  long long server_cursor = -1;
  Answer answer = request(client, "GET", "/api/v1/sync/bootstrap", nullptr, family.token);
  ASSERT_EQ(answer.status, 200);
  const json& entities = answer.body["data"]["entities"];
  EXPECT_EQ(entities["child"]["items"].size(), 1u);
  EXPECT_EQ(entities["child"]["items"][0]["entity_id"], "kid-1");
  EXPECT_EQ(entities["child"]["items"][0]["payload"], json({{"name", "小红"}}));
  EXPECT_EQ(entities["course"]["items"].size(), 1u);
  EXPECT_EQ(entities["promise"]["items"].size(), 1u);
  // Every store is listed, the empty lesson store with an empty item list too.
  EXPECT_TRUE(entities["lesson"]["items"].empty());

  State snapshot = bootstrap_state(client, family, &server_cursor);
  // The cursor is 5, counting the delete, though only four rows are live.
  EXPECT_EQ(server_cursor, 5);
  State feed;
  long long cursor = 0;
  read_feed(client, family, feed, cursor, 500);
  State live = live_only(feed);
  ASSERT_EQ(snapshot.size(), live.size());
  for (const auto& [key, item] : live) {
    EXPECT_EQ(snapshot[key]["payload"], item["payload"]) << key;
    EXPECT_EQ(snapshot[key]["revision"], item["revision"]) << key;
    EXPECT_EQ(snapshot[key]["server_seq"], item["server_seq"]) << key;
  }
}

// A family that starts from nothing gets the preset library with its first download: rows of the
// feed like any other (source "preset"), its own, which it may edit or delete. A family whose
// first device brings rows of its own (it pushes, or pulls, before any download) gets none.
TEST_F(SyncHttp, AFirstDownloadOfAnEmptyFamilyStartsItsPresetLibrary) {
  // A server of its own, so preset seqs start at 1 and the cursor counts can be exact.
  ServerProcess server;
  auto client = server.client();
  Family family = sign_up(server, "presetfamily");
  Family neighbour = sign_up(server, "presetneighbour");
  Family own_rows = sign_up(server, "ownrowsfamily");

  // Registering and pulling write nothing.
  EXPECT_TRUE(page(client, family, 0, 500)["items"].empty());
  // A pull does not start the preset library; only a first bootstrap does.
  EXPECT_EQ(cursor_of(client, family), 0);

  long long server_cursor = -1;
  const State first = bootstrap_state(client, family, &server_cursor);
  // Four categories and seven courses, matching the lists checked below.
  constexpr std::size_t presets = 11;
  ASSERT_EQ(first.size(), presets);
  // Each preset row is one change, so the cursor equals their number.
  EXPECT_EQ(server_cursor, static_cast<long long>(presets));
  State feed;
  long long cursor = 0;
  read_feed(client, family, feed, cursor, 500);
  EXPECT_EQ(feed.size(), presets);

  std::map<std::string, std::string> category_names;  // id -> name
  std::vector<std::pair<std::string, int>> categories;
  for (const auto& [key, item] : first) {
    if (item["entity_type"] != "course_category") continue;
    EXPECT_EQ(item["payload"]["source"], "preset");
    category_names[item["entity_id"]] = item["payload"]["name"];
    categories.emplace_back(item["payload"]["name"], item["payload"]["sort_no"]);
  }
  // Sorted by sort_no, so the comparison does not depend on the map's key order.
  std::sort(categories.begin(), categories.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(categories, (std::vector<std::pair<std::string, int>>{
                            {"语文", 1}, {"数学", 2}, {"英语", 3}, {"编程", 4}}));

  struct Preset {
    std::string category;
    int minutes, points;
  };
  const std::map<std::string, Preset> want = {
      {"课文朗读", {"语文", 20, 5}},  {"练字", {"语文", 20, 5}},     {"计算练习", {"数学", 20, 5}},
      {"思维训练", {"数学", 30, 10}}, {"单词背诵", {"英语", 15, 5}}, {"听力练习", {"英语", 20, 5}},
      {"编程启蒙", {"编程", 45, 10}},
  };
  std::map<std::string, std::string> course_ids;  // name -> id
  for (const auto& [key, item] : first) {
    if (item["entity_type"] != "course") continue;
    const json& course = item["payload"];
    const std::string name = course["name"];
    SCOPED_TRACE(name);
    ASSERT_EQ(want.count(name), 1u);
    // The course's category id must name the preset category expected for it.
    EXPECT_EQ(category_names[course["category_id"]], want.at(name).category);
    EXPECT_EQ(course["default_duration_minutes"], want.at(name).minutes);
    EXPECT_EQ(course["default_points"], want.at(name).points);
    EXPECT_EQ(course["source"], "preset");
    EXPECT_EQ(course["status"], "active");
    EXPECT_TRUE(course["remark"].is_null());
    EXPECT_EQ(feed[key]["payload"], course);
    // Like any written row, a preset's revision is its seq.
    EXPECT_EQ(item["revision"], item["server_seq"]);
    course_ids[name] = item["entity_id"];
  }
  EXPECT_EQ(course_ids.size(), want.size());

  // A second download, from this device or another, writes nothing more.
  EXPECT_EQ(bootstrap_state(client, family).size(), presets);
  EXPECT_EQ(cursor_of(client, family), static_cast<long long>(presets));

  // The neighbour's library is its own: the same names under other ids.
  const State theirs = bootstrap_state(client, neighbour);
  ASSERT_EQ(theirs.size(), presets);
  // No key of the neighbour's library is one of this family's: every preset row gets an id of its
  // own per family.
  for (const auto& [key, item] : theirs) EXPECT_EQ(first.count(key), 0u) << key;

  // A family that pushed its own rows first downloads only them.
  push_ok(client, own_rows, json::array({op("o1", "child", "kid", "create", {{"name", "小明"}})}));
  // own_rows pushed before its first download, so its bootstrap holds only its own child and its
  // cursor stays at 1.
  EXPECT_EQ(bootstrap_state(client, own_rows).size(), 1u);
  EXPECT_EQ(cursor_of(client, own_rows), 1);

  // The family renames one preset and deletes another, as it would any course.
  const std::string reading = course_ids["课文朗读"], writing = course_ids["练字"];
  json renamed = first.at("course/" + reading)["payload"];
  renamed["name"] = "晨读";
  // The bases are the revisions from the first download, as a device holding that download would
  // send.
  json results = push_ok(client, family,
                         json::array({op("p1", "course", reading, "update", renamed,
                                         first.at("course/" + reading)["revision"]),
                                      op("p2", "course", writing, "delete", json::object(),
                                         first.at("course/" + writing)["revision"])}));
  EXPECT_EQ(results[0]["status"], "accepted");
  EXPECT_EQ(results[1]["status"], "accepted");
  State after = bootstrap_state(client, family);
  // One preset deleted leaves ten live rows.
  EXPECT_EQ(after.size(), presets - 1);
  EXPECT_EQ(after["course/" + reading]["payload"]["name"], "晨读");
  EXPECT_EQ(after.count("course/" + writing), 0u);
}

TEST_F(SyncHttp, ResentOperationAnswersItsStoredResult) {
  auto client = server_->client();
  json first =
      push_ok(client, *family_,
              json::array({op("replay-1", "promise", "replay-row", "create", {{"v", 1}})}));
  const long long cursor = cursor_of(client, *family_);

  // The same operation again, also after another device changed the row: the stored answer, no
  // change.
  json again =
      push_ok(client, *family_,
              json::array({op("replay-1", "promise", "replay-row", "create", {{"v", 1}})}));
  // A resend answers the stored result unchanged and adds no change.
  EXPECT_EQ(again, first);
  EXPECT_EQ(cursor_of(client, *family_), cursor);

  push_ok(client, *family_,
          json::array({op("replay-other", "promise", "replay-row", "update", {{"v", 5}}, 1)}));
  const long long changed = cursor_of(client, *family_);
  // Even after another operation changed the row, the resend answers its first result and leaves
  // the newer payload in place.
  again = push_ok(client, *family_,
                  json::array({op("replay-1", "promise", "replay-row", "create", {{"v", 1}})}));
  EXPECT_EQ(again, first);
  EXPECT_EQ(cursor_of(client, *family_), changed);
  // Cursor changed - 1 with limit 1 reads the change at seq changed, the row's latest.
  json last = page(client, *family_, changed - 1, 1)["items"][0];
  EXPECT_EQ(last["payload"], json({{"v", 5}}));

  // Rewritten under the same op_id with a newer payload: applied as new.
  json rewritten =
      push_ok(client, *family_,
              json::array({op("replay-1", "promise", "replay-row", "create", {{"v", 2}})}));
  EXPECT_EQ(rewritten[0]["status"], "accepted");
  EXPECT_EQ(rewritten[0]["server_seq"], changed + 1);
  EXPECT_EQ(page(client, *family_, changed, 1)["items"][0]["payload"], json({{"v", 2}}));

  // A resend within one batch answers the first result twice.
  json twice =
      push_ok(client, *family_,
              json::array({op("replay-2", "promise", "replay-row-2", "create", {{"v", 1}}),
                           op("replay-2", "promise", "replay-row-2", "create", {{"v", 1}})}));
  EXPECT_EQ(twice[0], twice[1]);
  // Two changes since changed: the rewritten replay-1 and one for replay-2, whose second copy in
  // the batch added none.
  EXPECT_EQ(cursor_of(client, *family_), changed + 2);
}

// Rows are kept per account: the same entity id in two accounts is two rows.
TEST_F(SyncHttp, AccountsNeitherReadNorWriteEachOthersRows) {
  auto client = server_->client();
  push_ok(client, *family_,
          json::array({op("iso-a1", "child", "iso-shared", "create", {{"name", "A 的孩子"}}),
                       op("iso-a2", "child", "iso-only-a", "create", {{"name", "A 的另一个"}})}));

  // B writes on A's ids: B's own rows, A's stay as they are.
  json results =
      push_ok(client, *other_,
              json::array({op("iso-b1", "child", "iso-shared", "update", {{"name", "B 改的"}}, 1),
                           op("iso-b2", "child", "iso-only-a", "delete", json::object(), 1)}));
  EXPECT_EQ(results[0]["status"], "accepted");
  EXPECT_EQ(results[1]["status"], "accepted");
  EXPECT_EQ(results[1]["revision"], 0);  // nothing of B's to delete

  State a, b;
  long long cursor_a = 0, cursor_b = 0;
  read_feed(client, *family_, a, cursor_a, 500);
  read_feed(client, *other_, b, cursor_b, 500);
  EXPECT_EQ(a["child/iso-shared"]["payload"], json({{"name", "A 的孩子"}}));
  EXPECT_EQ(a["child/iso-only-a"]["action"], "create");
  // Only iso-shared exists for B; B's delete of iso-only-a found no row of its own and wrote
  // nothing.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b["child/iso-shared"]["payload"], json({{"name", "B 改的"}}));

  State snapshot = bootstrap_state(client, *other_);
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot.count("child/iso-only-a"), 0u);

  // The same op_id in another account is that account's own operation.
  json mine =
      push_ok(client, *other_,
              json::array({op("iso-a1", "child", "iso-shared", "create", {{"name", "A 的孩子"}})}));
  // B's op_id iso-a1 does not answer A's stored result: it is applied as B's own, at B's next seq.
  EXPECT_EQ(mine[0]["server_seq"], cursor_b + 1);
}

// A malformed operation is rejected by itself, with an error text, and the valid ones in the same
// batch are still applied in order.
TEST_F(SyncHttp, MalformedOperationsAreRejectedAloneAndTheOthersApply) {
  auto client = server_->client();
  json ops = json::array({
      op("bad-ok-1", "lesson", "bad-row-1", "create", {{"v", 1}}),
      op("bad-type", "lessons", "bad-row-2", "create", {{"v", 1}}),
      op("bad-payload", "lesson", "bad-row-3", "create", json::array({1, 2})),
      op("bad-large", "lesson", "bad-row-4", "create", {{"text", std::string(64 * 1024, 'x')}}),
      op("bad-action", "lesson", "bad-row-5", "merge", {{"v", 1}}),
      op("bad-id", "lesson", "", "create", {{"v", 1}}),
      json({{"entity_type", "lesson"},
            {"entity_id", "bad-row-7"},
            {"action", "create"},
            {"payload", json::object()}}),
      json("not an operation"),
      op("bad-ok-2", "lesson", "bad-row-9", "create", {{"v", 2}}),
      op("bad-deep", "lesson", "bad-row-10", "create", nested(40, {{"v", 1}})),
      // Ids that PostgreSQL would cut at the NUL (overwriting "bad-row-1") or could not index.
      op("bad-nul-id", "lesson", std::string("bad-row-1\0zzz", 13), "create", {{"v", 9}}),
      op(std::string("bad-nul-op\0x", 12), "lesson", "bad-row-12", "create", {{"v", 1}}),
      op("bad-long-id", "lesson", std::string(3000, 'y'), "create", {{"v", 1}}),
      op("bad-ok-3", "lesson", std::string(200, 'z'), "create", {{"v", 3}}),
  });
  const long long before = cursor_of(client, *family_);
  json results = push_ok(client, *family_, ops);
  ASSERT_EQ(results.size(), ops.size());
  // Operations with no op_id, or that are not objects, answer a null op_id; the one whose op_id
  // holds a NUL answers the op_id exactly as sent.
  const std::vector<std::pair<json, std::string>> expected = {
      {"bad-ok-1", "accepted"},    {"bad-type", "rejected"},   {"bad-payload", "rejected"},
      {"bad-large", "rejected"},   {"bad-action", "rejected"}, {"bad-id", "rejected"},
      {nullptr, "rejected"},       {nullptr, "rejected"},      {"bad-ok-2", "accepted"},
      {"bad-deep", "rejected"},    {"bad-nul-id", "rejected"}, {ops[11]["op_id"], "rejected"},
      {"bad-long-id", "rejected"}, {"bad-ok-3", "accepted"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i]["op_id"], expected[i].first);
    EXPECT_EQ(results[i]["status"], expected[i].second);
    if (expected[i].second == "rejected") {
      EXPECT_TRUE(results[i]["error"].is_string());
    }
  }
  // Three operations were accepted, so the cursor moves by exactly three.
  EXPECT_EQ(cursor_of(client, *family_), before + 3);
  State state;
  long long cursor = before;
  read_feed(client, *family_, state, cursor, 100);
  // bad-row-1 still holds its own payload, so the id carrying a NUL did not write over it.
  EXPECT_EQ(state["lesson/bad-row-1"]["payload"], json({{"v", 1}}));
}

TEST_F(SyncHttp, FaultsOfTheWholeRequestAnswer400AndApplyNothing) {
  auto client = server_->client();
  json too_many = json::array();
  // 201 operations, one past the batch size the other tests push whole: 200.
  for (int i = 0; i < 201; ++i)
    too_many.push_back(op("many-" + std::to_string(i), "lesson", "many", "create"));
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"bad JSON", R"({"device_id":"d","operations":[{"op_id":"x")"},
      {"not an object", R"([1,2,3])"},
      {"operations not a list", R"({"device_id":"d","operations":{"op_id":"x"}})"},
      {"201 operations", json({{"device_id", "d"}, {"operations", too_many}}).dump()},
      // Deep enough to overflow any recursive parser or dump on a worker's stack.
      {"nested 50,000 deep",
       R"({"operations":[)" + std::string(50000, '[') + std::string(50000, ']') + "]}"},
      {"unclosed 50,000 deep", R"({"operations":)" + std::string(50000, '{')},
      {"payload nested 50,000 deep",
       R"({"operations":[{"op_id":"deep","entity_type":"lesson","entity_id":"deep",)"
       R"("action":"create","payload":)" +
           repeated(R"({"n":)", 50000) + "1" + std::string(50000, '}') + "}]}"},
  };
  // Every body must be refused as a whole with code 40000 and change nothing.
  const long long before = cursor_of(client, *family_);
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    Answer answer =
        request_raw(client, "POST", "/api/v1/sync/push", body, "application/json", family_->token);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["code"], 40000);
    EXPECT_TRUE(answer.body["message"].is_string());
  }
  EXPECT_EQ(cursor_of(client, *family_), before);

  // A negative or non-numeric cursor, and a zero or non-numeric limit, are each refused with 400.
  for (const std::string query : {"cursor=-1", "cursor=abc", "limit=0", "limit=x"}) {
    SCOPED_TRACE(query);
    Answer answer =
        request(client, "GET", "/api/v1/sync/changes?" + query, nullptr, family_->token);
    EXPECT_EQ(answer.status, 400);
  }
  // No token at all, and a token the server does not know, both answer 401.
  EXPECT_EQ(request(client, "GET", "/api/v1/sync/changes?cursor=0", nullptr, "").status, 401);
  EXPECT_EQ(push(client, Family{"not-a-token", "", "d"}, json::array()).status, 401);
}

TEST_F(SyncHttp, DatabaseFaultAnswers503WithNothingApplied) {
  // A server of its own, since the test renames a table of its database.
  ServerProcess server;
  Family family = sign_up(server, "faultfamily");
  auto client = server.client();
  // The rows are written before the stored results: with the second table gone, the push fails
  // midway.
  server.execute_sql("ALTER TABLE sync_ops RENAME TO sync_ops_away");
  json ops = json::array({op("f1", "child", "kid", "create", {{"name", "小明"}}),
                          op("f2", "course", "math", "create", {{"name", "数学"}})});
  Answer failed = push(client, family, ops);
  EXPECT_EQ(failed.status, 503) << failed.text << server.stderr_text();
  EXPECT_EQ(failed.body["code"], 50300);
  // The table is renamed back so the same operations can be pushed again.
  server.execute_sql("ALTER TABLE sync_ops_away RENAME TO sync_ops");

  // The failed push left nothing: no change, no cursor movement.
  EXPECT_EQ(cursor_of(client, family), 0);
  EXPECT_TRUE(page(client, family, 0, 500)["items"].empty());
  json results = push_ok(client, family, ops);
  // The retry gets seqs 1 and 2, so the failed push used up no seq.
  EXPECT_EQ(results[0]["server_seq"], 1);
  EXPECT_EQ(results[1]["server_seq"], 2);
}

TEST_F(SyncHttp, AcceptedOperationsSurviveAKilledServer) {
  // The database is made before either server, so the second server finds the first one's rows.
  const std::string database = ServerProcess::fresh_database_url();
  Family family;
  {
    // Positional aggregate order: args, env, database_url.
    ServerProcess server(ServerOptions{{}, {}, database});
    family = sign_up(server, "durablefamily");
    auto client = server.client();
    push_ok(client, family,
            json::array({op("keep-1", "child", "kid", "create", {{"name", "小明"}})}));
    ::kill(server.pid(),
           SIGKILL);  // no clean shutdown: what was answered must already be committed
    // stop() still reaps the killed child.
    server.stop();
  }
  // A second server on the same database must list the push that was answered before the kill.
  ServerProcess again(ServerOptions{{}, {}, database});
  auto client = again.client();
  json items = page(client, family, 0, 500)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["payload"], json({{"name", "小明"}}));
}

// After three changes: the cursor is 3, and tables maps each store to the seq of its last change,
// child 3 for the update and course 2, not to a row count.
TEST_F(SyncHttp, StatusAndCloudMaster) {
  ServerProcess server;
  Family family = sign_up(server, "statusfamily");
  auto client = server.client();
  push_ok(client, family,
          json::array({op("s1", "child", "kid", "create", {{"name", "小明"}}),
                       op("s2", "course", "math", "create", {{"name", "数学"}}),
                       op("s3", "child", "kid", "update", {{"name", "小明明"}}, 1)}));
  Answer status = request(client, "GET", "/api/v1/sync/status", nullptr, family.token);
  ASSERT_EQ(status.status, 200);
  const json& data = status.body["data"];
  EXPECT_EQ(data["healthy"], true);
  EXPECT_EQ(data["server_cursor"], 3);
  EXPECT_TRUE(data["server_time"].is_string());
  EXPECT_EQ(data["tables"], json({{"child", 3}, {"course", 2}}));

  Answer master = request(client, "POST", "/api/v1/users/me/cloud-master", nullptr, family.token);
  ASSERT_EQ(master.status, 200) << master.text;
  EXPECT_EQ(master.body["data"]["device_id"], family.device_id);
  EXPECT_TRUE(master.body["data"]["recorded_at"].is_string());
  EXPECT_EQ(cursor_of(client, family), 3);  // it deletes nothing and changes no row
  // Two rows live: the child and the course.
  EXPECT_EQ(bootstrap_state(client, family).size(), 2u);
}

// Writers push to one account through two server processes on one database while a reader pages the
// feed; everything the reader saw, applied in order, must be the final state: no change skipped.
TEST(SyncConcurrency, ReaderCursorSkipsNoChangeOfConcurrentWriters) {
  // Both servers share one fresh database, so seqs from both processes land in one account's feed.
  const std::string database = ServerProcess::fresh_database_url();
  ServerProcess first(ServerOptions{{}, {}, database});
  ServerProcess second(ServerOptions{{}, {}, database});
  const Family family = sign_up(first, "busyfamily");

  // 6 writers times 12 pushes times 15 operations give 1080 operations over 40 rows.
  constexpr int writers = 6, pushes = 12, ops_per_push = 15, rows = 40;
  std::atomic<int> running{writers};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      // Odd writers push through the second server and even ones through the first.
      auto client = (w % 2 ? second : first).client();
      for (int p = 0; p < pushes; ++p) {
        json ops = json::array();
        for (int i = 0; i < ops_per_push; ++i) {
          // For example w 1, p 2 and i 3 give 7 + 22 + 39 = 68, and 68 % 40 = 28, so row-28.
          const int n = (w * 7 + p * 11 + i * 13) % rows;
          const std::string action =
              (w + p + i) % 5 == 0 ? "delete" : (i % 2 ? "update" : "create");
          ops.push_back(
              op("w" + std::to_string(w) + "-" + std::to_string(p) + "-" + std::to_string(i),
                 "lesson", "row-" + std::to_string(n), action,
                 action == "delete" ? json::object() : json{{"writer", w}, {"push", p}, {"op", i}},
                 1));
        }
        push_ok(client, family, ops);
      }
      // Counted down after a writer's last push, so the reader below stops paging once every
      // writer is done.
      --running;
    });
  }

  State seen;
  long long cursor = 0;
  auto client = second.client();
  // Pages of 25 are read while the writers push; each item must still come above the cursor.
  while (running > 0) {
    json data = page(client, family, cursor, 25);
    for (const json& item : data["items"]) {
      ASSERT_GT(item["server_seq"].get<long long>(), cursor);
      cursor = item["server_seq"];
      seen[key_of(item)] = item;
    }
  }
  for (auto& thread : threads) thread.join();
  // After the writers end, the rest of the feed is read on top of what was seen.
  read_feed(client, family, seen, cursor, 25);

  State truth;
  long long end = 0;
  read_feed(client, family, truth, end, 500);
  EXPECT_EQ(cursor, end);
  // If the reader had ever passed a change that was committed later with a lower seq, the row's
  // latest change would differ from the full read from zero.
  EXPECT_EQ(seen, truth);
  long long server_cursor = 0;
  State snapshot = bootstrap_state(client, family, &server_cursor);
  EXPECT_EQ(server_cursor, end);
  State live = live_only(seen);
  ASSERT_EQ(snapshot.size(), live.size());
  for (const auto& [key, item] : live) EXPECT_EQ(snapshot[key]["payload"], item["payload"]) << key;
}

// Another process holds SQLite's write lock, so every push waits for it. The waiting pushes must
// not take the pooled connections from under the reads: each read is served while they still wait.
TEST(SyncConcurrency, WaitingWritersLeaveReadsServed) {
  // PostgreSQL has no database-wide write lock to hold, so the test runs on SQLite only.
  if (ServerProcess::on_postgres()) GTEST_SKIP() << "SQLite's single writer only";
  ServerProcess server;
  const Family family = sign_up(server, "waitingwriters");
  auto reader = server.client();
  ASSERT_EQ(page(reader, family, 0, 10)["items"].size(), 0u);

  // The test's own session on the server's SQLite file; BEGIN IMMEDIATE takes the write lock, so
  // every push must wait.
  soci::session holder(soci::sqlite3, "db=" + server.data_dir() + "/tarnoveli.db timeout=10");
  holder << "BEGIN IMMEDIATE";
  constexpr int writers = 24;  // more than the server's pooled connections
  std::atomic<int> answered{0};
  std::vector<int> statuses(writers);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      auto client = server.client();
      statuses[w] = push(client, family,
                         json::array({op("wait-" + std::to_string(w), "child",
                                         "c" + std::to_string(w), "create", {{"n", w}})}))
                        .status;
      ++answered;
    });
  }
  // Twenty reads answered while no push has been answered yet: the waiting pushes leave
  // connections for the reads.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(page(reader, family, 0, 10)["items"].size(), 0u);
    EXPECT_EQ(answered, 0) << "a read waited until pushes gave up";
  }
  // COMMIT releases the lock; every push must then succeed, giving one change per writer.
  holder << "COMMIT";
  for (auto& thread : threads) thread.join();
  for (int status : statuses) EXPECT_EQ(status, 200);
  EXPECT_EQ(cursor_of(reader, family), writers);
}

// Random text with what JSON must escape, multi-byte characters and plain ASCII.
std::string random_text(std::mt19937& random, int most) {
  // Pieces JSON must escape, control characters, multi-byte characters and plain ASCII, plus
  // characters that look like JSON structure.
  static const std::vector<std::string> parts = {"a",  "Z",  "7",    " ",    "\"",   "\\", "/",
                                                 "\n", "\t", "\x01", "\x1f", "\x7f", "语", "文",
                                                 "é",  "😀",  "{",    "]",    ","};
  std::string out;
  // Between 1 and `most` pieces, so the byte length can pass `most` when multi-byte pieces are
  // drawn.
  const int length = std::uniform_int_distribution<int>(1, most)(random);
  for (int i = 0; i < length; ++i)
    out += parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(random)];
  return out;
}

json random_payload(std::mt19937& random) {
  json payload = json::object();
  // Up to six fields; two random keys can coincide, in which case the later value replaces the
  // earlier one.
  const int fields = std::uniform_int_distribution<int>(0, 6)(random);
  for (int f = 0; f < fields; ++f) {
    const std::string key = random_text(random, 6);
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
      case 0:
        payload[key] = random_text(random, 400);
        break;
      case 1:
        payload[key] = std::uniform_int_distribution<long long>(-1'000'000, 1'000'000)(random);
        break;
      case 2:
        payload[key] = std::uniform_real_distribution<double>(-100, 100)(random);
        break;
      case 3:
        payload[key] = json::array({true, nullptr, random_text(random, 8)});
        break;
      default:
        payload[key] = json{{"inner", random_text(random, 30)}};
    }
  }
  return payload;
}

// The row as the server holds it, kept from the answers of the pushes.
struct ModelRow {
  std::string type, id, action;
  json payload;
  long long seq = 0;
};

// The feed and the bootstrap are written a part at a time and sent in chunks; their bytes must be
// exactly the JSON library's text of the same answer, over pages and pieces of every size.
TEST(SyncStreaming, FeedAndBootstrapAreTheJsonTextOfTheWholeAnswer) {
  ServerProcess server;
  const Family family = sign_up(server, "streamfamily");
  auto client = server.client();
  // A fixed seed, so every run pushes the same history.
  std::mt19937 random(20261216);
  const std::vector<std::string> types = {"child", "lesson", "points_ledger", "user_pref"};
  std::map<std::pair<std::string, std::string>, ModelRow> model;
  std::vector<std::pair<std::string, std::string>> live;
  int op_number = 0;
  for (int batch = 0; batch < 5; ++batch) {
    json ops = json::array();
    std::vector<ModelRow> sent;
    for (int i = 0; i < 200; ++i) {
      ModelRow row;
      // Once any row is live, about one operation in ten deletes a random live row.
      const bool remove = !live.empty() && std::uniform_int_distribution<int>(0, 9)(random) == 0;
      if (remove) {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(random);
        std::tie(row.type, row.id) = live[at];
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
        row.action = "delete";
      } else {
        // Most rows in one store, so it spans several of the bootstrap's pages.
        row.type = types[std::uniform_int_distribution<int>(0, 9)(random) < 6
                             ? 1
                             : std::uniform_int_distribution<std::size_t>(0, 3)(random)];
        // The op number at the end keeps each id distinct from every other.
        row.id = random_text(random, 12) + "-" + std::to_string(op_number);
        row.action = "create";
        live.emplace_back(row.type, row.id);
      }
      row.payload = remove ? json::object() : random_payload(random);
      ops.push_back(
          op("stream-" + std::to_string(op_number++), row.type, row.id, row.action, row.payload));
      sent.push_back(row);
    }
    json results = push_ok(client, family, ops);
    ASSERT_EQ(results.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(results[i]["status"], "accepted") << results[i];
      sent[i].seq = results[i]["server_seq"];
      // The model keeps each row's last operation, which is the item the feed lists for it.
      model[{sent[i].type, sent[i].id}] = sent[i];
    }
  }
  std::vector<ModelRow> by_seq;
  for (const auto& [key, row] : model) by_seq.push_back(row);
  std::sort(by_seq.begin(), by_seq.end(),
            [](const ModelRow& a, const ModelRow& b) { return a.seq < b.seq; });
  // The highest seq of the latest changes, which is also the account's cursor.
  const long long last_seq = by_seq.back().seq;

  // ordered_json keeps keys in insertion order, so dump() gives the exact text of the answer's
  // envelope.
  auto envelope = [](ordered data) {
    return ordered{{"code", 0}, {"message", "ok"}, {"data", std::move(data)}}.dump();
  };
  // Sent in chunks of about 64 KiB as it is written (a piece may overrun by one row); an answer
  // that fits in one piece goes whole, with its length.
  auto expect_chunked = [](const Answer& answer) {
    auto encoding = answer.headers.find("Transfer-Encoding");
    // More than two pieces must be chunked; an answer of at most one piece goes whole with a
    // Content-Length; between the two either form can happen, since a piece may overrun by a row.
    if (answer.text.size() > 2 * 64 * 1024) {
      ASSERT_NE(encoding, answer.headers.end());
      EXPECT_EQ(encoding->second, "chunked");
    } else if (answer.text.size() <= 64 * 1024) {
      EXPECT_EQ(encoding, answer.headers.end());
      EXPECT_EQ(answer.headers.count("Content-Length"), 1u);
    }
  };

  ordered entities = ordered::object();
  // Every store, in this order, even the ones this history never wrote.
  for (std::string_view type : {"child", "course_category", "course", "course_link", "week_plan",
                                "lesson", "lesson_completion", "points_ledger", "promise",
                                "promise_condition", "promise_log", "user_pref"}) {
    ordered items = ordered::array();
    for (const ModelRow& row : by_seq) {
      if (row.type != type || row.action == "delete") continue;
      // Live rows in seq order, each with revision and server_seq both equal to the seq of its
      // latest change.
      items.push_back(ordered{{"entity_id", row.id},
                              {"revision", row.seq},
                              {"server_seq", row.seq},
                              {"payload", ordered(row.payload)}});
    }
    entities[std::string(type)] = ordered{{"items", std::move(items)}};
  }
  Answer bootstrap = request(client, "GET", "/api/v1/sync/bootstrap", nullptr, family.token);
  ASSERT_EQ(bootstrap.status, 200);
  expect_chunked(bootstrap);
  EXPECT_EQ(bootstrap.text,
            envelope(ordered{{"entities", std::move(entities)}, {"server_cursor", last_seq}}));

  struct PageCase {
    long long cursor, limit;
  };
  // From zero, from zero asking above the cap, from the middle with a limit that does not divide
  // the rows, near the head, and at the head, which gives an empty page.
  for (const PageCase& c : {PageCase{0, 500}, PageCase{0, 1000}, PageCase{by_seq[150].seq, 97},
                            PageCase{last_seq - 3, 10}, PageCase{last_seq, 10}}) {
    SCOPED_TRACE("cursor " + std::to_string(c.cursor) + " limit " + std::to_string(c.limit));
    ordered items = ordered::array();
    // A limit above 500 is served as 500.
    const long long page = std::min<long long>(c.limit, 500);
    long long next = c.cursor;
    bool has_more = false;
    for (const ModelRow& row : by_seq) {
      if (row.seq <= c.cursor) continue;
      // has_more is set only when a further row follows a full page, so a page that ends at the
      // last row says there is no more.
      if (static_cast<long long>(items.size()) == page) {
        has_more = true;
        break;
      }
      items.push_back(ordered{{"entity_type", row.type},
                              {"entity_id", row.id},
                              {"action", row.action},
                              {"payload", ordered(row.payload)},
                              {"revision", row.seq},
                              {"server_seq", row.seq}});
      // next stays at the cursor when no row follows it, as in the case at the head.
      next = row.seq;
    }
    Answer feed = request(client, "GET",
                          "/api/v1/sync/changes?cursor=" + std::to_string(c.cursor) +
                              "&limit=" + std::to_string(c.limit),
                          nullptr, family.token);
    ASSERT_EQ(feed.status, 200);
    expect_chunked(feed);
    EXPECT_EQ(feed.text,
              envelope(ordered{
                  {"items", std::move(items)}, {"next_cursor", next}, {"has_more", has_more}}));
  }
}

// One child row of about 60 KB; 17 of them fit in 1 MiB, 34 in 2.
json big_child(int n, int bytes = 60000) {
  // The op id holds the size too, so a smaller copy of a row is a new operation, not a resend of
  // the bigger one.
  return op("big-" + std::to_string(n) + "-" + std::to_string(bytes), "child",
            "c" + std::to_string(n), "create", {{"note", std::string(bytes, 'x')}});
}

TEST(SyncStorageLimit, APushPastTheLimitIsRefusedWholeWhileShrinkingStillApplies) {
  const std::string database = ServerProcess::fresh_database_url();
  Family family;
  {
    // Twenty rows of 60000 bytes each, about 1.2 MB, written under a 2 MB limit.
    ServerProcess roomy(
        ServerOptions{.args = {"--account-storage-mb=2"}, .database_url = database});
    family = sign_up(roomy, "fullfamily");
    auto client = roomy.client();
    json ops = json::array();
    for (int n = 0; n < 20; ++n) ops.push_back(big_child(n));
    push_ok(client, family, ops);
  }
  // The same rows under a smaller limit: the account is now over it.
  ServerProcess server(ServerOptions{.args = {"--account-storage-mb=1"}, .database_url = database});
  auto client = server.client();
  ASSERT_EQ(cursor_of(client, family), 20);

  // One operation shrinks c5 to 100 bytes but the other adds a new 60 KB row; the batch is refused
  // as a whole.
  Answer refused = push(client, family, json::array({big_child(5, 100), big_child(40)}));
  expect_refusal(refused, "storage_full");
  EXPECT_NE(refused.body["message"].get<std::string>().find("存储空间已满"), std::string::npos)
      << refused.text;
  // 1 MiB is 1048576 bytes.
  EXPECT_EQ(refused.body["data"]["limit_bytes"], 1024 * 1024);
  EXPECT_EQ(cursor_of(client, family), 20);  // nothing of the batch applied
  EXPECT_EQ(
      bootstrap_state(client, family)["child/c5"]["payload"]["note"].get<std::string>().size(),
      60000u);

  // Deletes and smaller rows apply though the account is over the limit.
  push_ok(client, family,
          json::array({big_child(5, 100), op("drop-1", "child", "c1", "delete"),
                       op("drop-2", "child", "c2", "delete")}));
  // 20 + 3 = 23 changes: the shrink and the two deletes.
  EXPECT_EQ(cursor_of(client, family), 23);
  // Adding a row is still refused while the account remains over the limit.
  EXPECT_EQ(push(client, family, json::array({big_child(41)})).status, 413);
  json ops = json::array();
  for (int n = 6; n < 12; ++n)
    ops.push_back(op("drop-" + std::to_string(n), "child", "c" + std::to_string(n), "delete"));
  // With c1, c2 and c6 to c11 deleted and c5 shrunk, 11 rows of 60000 bytes remain, about 660 KB,
  // under 1 MiB.
  push_ok(client, family, ops);
  // Under the limit again: growth within it is accepted.
  json results = push_ok(client, family, json::array({big_child(42)}));
  EXPECT_EQ(results[0]["status"], "accepted");
  // 20 rows less 8 deleted plus c42 gives 13.
  EXPECT_EQ(bootstrap_state(client, family).size(), 20u - 8u + 1u);
}

// One account's pushes past its rate: the usual rate-limit envelope, nothing applied, and neither
// another account's pushes nor the account's own pulls held up.
TEST(SyncPushBounds, PushesPastTheRateAnswer429AndApplyNothing) {
  // At most three pushes per minute per account.
  ServerProcess server(ServerOptions{.args = {"--pushes-per-minute=3"}});
  const Family busy = sign_up(server, "busypusher");
  const Family calm = sign_up(server, "calmpusher");
  auto client = server.client();
  for (int n = 0; n < 3; ++n) {
    push_ok(client, busy,
            json::array({op("rate-" + std::to_string(n), "child", "kid", "update",
                            {{"name", "小明"}, {"n", n}})}));
  }
  Answer refused =
      push(client, busy, json::array({op("rate-3", "child", "kid", "update", {{"name", "小明"}})}));
  EXPECT_EQ(refused.status, 429) << refused.text;
  EXPECT_EQ(refused.body["code"], 42900);
  // retry_after is a count of seconds, at least 1 and at most a minute.
  const long long wait = refused.body["data"]["retry_after"];
  EXPECT_TRUE(wait >= 1 && wait <= 60) << refused.text;
  // The refused fourth push changed nothing: the cursor holds the three updates.
  EXPECT_EQ(cursor_of(client, busy), 3);
  // The feed lists the row once, at its latest change.
  EXPECT_EQ(page(client, busy, 0, 500)["items"].size(), 1u);
  push_ok(client, calm, json::array({op("calm-1", "child", "kid", "create", {{"name", "小红"}})}));
}

// Stored answers older than --op-result-days go at the next start, a batch at a time; a resend of
// one of them then applies again, while a newer answer (or one rewritten since) still answers a
// resend without a change.
TEST(SyncPushBounds, AnswersOlderThanTheirDaysAreDeletedAndAResendAppliesAgain) {
  // The database is shared by both servers: the first writes answers, the second purges at start.
  const std::string database = ServerProcess::fresh_database_url();
  const ServerOptions options{.args = {"--op-result-days=1"}, .database_url = database};
  Family family;
  json kept_answer;
  {
    ServerProcess server(options);
    family = sign_up(server, "agedfamily");
    auto client = server.client();
    // More than one batch of the purge.
    for (int batch = 0; batch < 6; ++batch) {
      json ops = json::array();
      for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(batch * 200 + i);
        ops.push_back(op("old-" + n, "lesson", "l" + n, "create", {{"n", n}}));
      }
      push_ok(client, family, ops);
    }
    kept_answer =
        push_ok(client, family,
                json::array({op("new-1", "child", "kid", "create", {{"name", "小明"}})}))[0];
    // created_at is counted in milliseconds: 2 * 86400000 backdates the answers by two days, past
    // the one-day limit.
    server.execute_sql(
        "UPDATE sync_ops SET created_at = created_at - 2 * 86400000 WHERE op_id LIKE 'old-%'");
    // Rewritten under its op_id since: dated by the rewrite.
    push_ok(client, family, json::array({op("old-7", "lesson", "l7", "create", {{"n", "7b"}})}));
  }
  ServerProcess server(options);
  auto client = server.client();
  const std::string old_answers = "SELECT COUNT(*) FROM sync_ops WHERE op_id LIKE 'old-%'";
  // The purge runs after the start, so the test polls every 10 ms, for up to 30 s, until only
  // old-7 is left.
  for (int polls = 0; polls < 3000 && server.query_number(old_answers) > 1; ++polls)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.query_number(old_answers), 1) << server.stderr_text();
  EXPECT_EQ(server.query_number("SELECT COUNT(*) FROM sync_ops WHERE op_id IN ('new-1', 'old-7')"),
            2);

  const long long cursor = cursor_of(client, family);
  // new-1's answer was kept, so a resend answers it unchanged and adds no change.
  EXPECT_EQ(push_ok(client, family,
                    json::array({op("new-1", "child", "kid", "create", {{"name", "小明"}})}))[0],
            kept_answer);
  EXPECT_EQ(cursor_of(client, family), cursor);
  // old-5's answer was purged, so its resend is applied again at the next seq.
  json again =
      push_ok(client, family, json::array({op("old-5", "lesson", "l5", "create", {{"n", "5"}})}));
  EXPECT_EQ(again[0]["status"], "accepted");
  EXPECT_EQ(again[0]["server_seq"], cursor + 1);
}

}  // namespace

namespace {

// The changes feed comes as a list of text pieces; joined, they are the page's JSON.
std::string joined_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

}  // namespace

// Pulls answered at once on the thread that read them (a poll at the head, a page kept since the
// account last changed) against the page a service of the test's own reads from the rows of the
// server's database, over a random push history, several connections pulling at the same time:
// the same bytes every time.
TEST(SyncAtOnce, PagesAnsweredAtOnceEqualPagesReadFromTheRows) {
  namespace server = tarnoveli::server;
  // One database for the served server and for the test's own SyncService, which reads the same
  // rows.
  const std::string database = ServerProcess::fresh_database_url();
  ServerProcess served(ServerOptions{{}, {}, database});
  const Family family = sign_up(served, "atoncefamily");
  auto opened = server::store::Database::open(database, 2);
  ASSERT_TRUE(opened.ok()) << opened.failure().message;
  const server::Clock clock;
  server::sync::SyncService from_rows(*opened.value(), clock, 0, 0);
  // The sync rows of a family are kept under its user id.
  const std::string& account_id = family.user_id;  // a family's account is its user

  std::mt19937 random(20261217);
  // A number from 0 to n - 1; n must be positive.
  auto pick = [&](long long n) {
    return static_cast<long long>(random() % static_cast<unsigned long long>(n));
  };
  auto writer = served.client();
  int op_counter = 0;
  constexpr int readers = 4;
  for (int step = 0; step < 30; ++step) {
    // Step 0 always pushes, later steps about one time in three.
    if (step == 0 || pick(3) == 0) {
      json ops = json::array();
      for (int i = 0, count = 1 + static_cast<int>(pick(6)); i < count; ++i) {
        const char* actions[] = {"create", "update", "delete"};
        json payload = {{"v", pick(4)},
                        {"note", pick(8) == 0 ? std::string(70 * 1024, 'x') : "短"}};
        ops.push_back(op("once-" + std::to_string(++op_counter), "lesson",
                         "row-" + std::to_string(pick(10)), actions[pick(3)], payload));
      }
      push_ok(writer, family, ops);
    }
    // The head as the test's own service reads it from the rows.
    const long long head = from_rows.status(account_id).value()["server_cursor"];
    struct Pull {
      long long cursor, limit;
      std::string expected;
    };
    std::vector<Pull> pulls;
    for (int i = 0; i < 3; ++i) {
      // Cursors at zero, at the head, two past the head and a random point up to the head.
      const long long choices[] = {0, head, head + 2, pick(head + 1)};
      const long long limits[] = {1, 3, 100, 500};
      Pull pull{choices[pick(4)], limits[pick(4)], ""};
      auto expected = from_rows.changes(account_id, pull.cursor, pull.limit);
      ASSERT_TRUE(expected.ok());
      // The expected bytes are the test service's page, wrapped in the same envelope the server
      // writes.
      pull.expected = server::http::ok_envelope(joined_pieces(**expected));
      pulls.push_back(std::move(pull));
    }
    // Each reader pulls every page three times: the first of them may read the rows, the others
    // find it kept.
    std::vector<std::string> faults(readers);
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&, r] {
        auto client = served.client();
        for (int again = 0; again < 3; ++again) {
          for (const Pull& pull : pulls) {
            Answer answer = request(client, "GET",
                                    "/api/v1/sync/changes?cursor=" + std::to_string(pull.cursor) +
                                        "&limit=" + std::to_string(pull.limit),
                                    nullptr, family.token);
            // A reader stops at its first mismatch, recording which pull failed and the start of
            // what it got.
            if (answer.status != 200 || answer.text != pull.expected) {
              faults[r] = "cursor " + std::to_string(pull.cursor) + ", limit " +
                          std::to_string(pull.limit) + ": " + answer.text.substr(0, 300);
              return;
            }
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // Every reader must end with no fault recorded, at every step.
    for (const std::string& fault : faults) ASSERT_EQ(fault, "") << "step " << step;
  }
}

namespace {

namespace server = tarnoveli::server;

// What a database holds of each account's sync: its whole feed, its first download and the ids of
// the live lessons of the week plan "plan-1" (read through the index by the row each names).
struct SyncHeld {
  // Per account: the whole feed text, the bootstrap text and the lesson ids that name "plan-1".
  std::map<std::string, std::string> feeds, bootstraps;
  std::map<std::string, std::vector<std::string>> planned;
};

// Reads each account through the service and the store, so the same call can describe the database
// before and after an upgrade.
SyncHeld held(server::store::Database& db, server::sync::SyncService& sync,
              const std::vector<std::string>& accounts) {
  SyncHeld out;
  for (const std::string& account : accounts) {
    auto feed = sync.changes(account, 0, 500);
    EXPECT_TRUE(feed.ok());
    if (feed.ok()) out.feeds[account] = joined_pieces(**feed);
    auto fill = sync.bootstrap(account);
    EXPECT_TRUE(fill.ok());
    if (fill.ok()) {
      std::string text;
      // The bootstrap answers a writer called until it returns false, each call adding to `text`.
      while (fill.value()(text)) {
      }
      out.bootstraps[account] = text;
    }
    // The lessons live under `account` that name "plan-1", read by the index on the row each
    // lesson names.
    auto planned = db.with_session([&](soci::session& sql) -> server::Result<int> {
      for (const auto& row :
           server::sync::live_rows_referencing(sql, account, "lesson", {"plan-1"}))
        out.planned[account].push_back(row.entity_id);
      return 0;
    });
    EXPECT_TRUE(planned.ok());
  }
  return out;
}

}  // namespace

// A database written by the release before the last schema change, then opened by this one: every
// account's rows, feed and stored push answers are as they were, and the seqs go on from there.
TEST(SyncUpgrade, AnUpgradedDatabaseKeepsItsRowsAndStoredAnswers) {
  const std::string database = ServerProcess::fresh_database_url();
  const server::Clock clock;
  const auto& schema = server::store::migrations();
  // Every migration but the last, so the database is first as the earlier release left it.
  const std::vector<server::store::Migration> before(schema.begin(), schema.end() - 1);

  // Accounts enough to fall into different tables where the rows are split by account.
  std::vector<std::string> accounts;
  // Twelve accounts, so rows fall into several of the per-account tables.
  for (int n = 0; n < 12; ++n) accounts.push_back("upgrade-account-" + std::to_string(n));
  auto body_of = [](json ops) {
    return json{{"device_id", "d"}, {"operations", std::move(ops)}}.dump();
  };
  const json plan = {{"week_plan_id", "plan-1"}, {"note", "第三单元"}};
  // The first body makes five creates, the second an update and a delete: seven changes per
  // account.
  const std::vector<std::string> bodies = {
      body_of(json::array({op("a1", "lesson", "l1", "create", plan),
                           op("a2", "lesson", "l2", "create", plan),
                           op("a3", "course", "c1", "create", {{"name", "数学"}}),
                           op("a4", "user_pref", "local", "create", {{"t", 1}}),
                           op("a5", "lesson", "l4", "create", {{"week_plan_id", "plan-2"}})})),
      body_of(json::array(
          {op("b1", "lesson", "l1", "update", {{"week_plan_id", "plan-1"}, {"note", "改"}}),
           op("b2", "lesson", "l2", "delete")}))};
  auto items_of = [](const std::string& body) {
    return server::sync::read_push_request(body).value();
  };

  std::map<std::string, std::vector<std::string>> answers;
  SyncHeld was;
  {
    auto opened = server::store::Database::open(database, 2);
    ASSERT_TRUE(opened.ok()) << opened.failure().message;
    // The database is built with every migration but the last, and written with the service over
    // it.
    ASSERT_TRUE(opened.value()->migrate(before).ok());
    server::sync::SyncService sync(*opened.value(), clock, 0, 0);
    for (const std::string& account : accounts) {
      for (const std::string& body : bodies) {
        auto answer = sync.push(account, items_of(body));
        ASSERT_TRUE(answer.ok()) << answer.failure().message;
        answers[account].push_back(answer.value());
      }
    }
    // What each account held before the upgrade, compared with what it holds after.
    was = held(*opened.value(), sync, accounts);
  }

  auto opened = server::store::Database::open(database, 2);
  ASSERT_TRUE(opened.ok()) << opened.failure().message;
  // Migrating with the full list applies only the last step.
  server::Status migrated = opened.value()->migrate(schema);
  ASSERT_TRUE(migrated.ok()) << migrated.failure().message;
  server::sync::SyncService sync(*opened.value(), clock, 0, 0);
  const SyncHeld is = held(*opened.value(), sync, accounts);
  EXPECT_EQ(is.feeds, was.feeds);
  EXPECT_EQ(is.bootstraps, was.bootstraps);
  EXPECT_EQ(is.planned, was.planned);
  // Account 0's plan-1 lessons are l1 alone: l2 was deleted and l4 names plan-2.
  EXPECT_EQ(was.planned[accounts[0]], std::vector<std::string>{"l1"});
  for (const std::string& account : accounts) {
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      // Each resent body answers the text stored before the upgrade.
      auto again = sync.push(account, items_of(bodies[i]));
      ASSERT_TRUE(again.ok()) << again.failure().message;
      EXPECT_EQ(again.value(), answers[account][i]) << account;
    }
    // A new create in every account must get seq 8, right after the seven changes made before the
    // upgrade.
    auto next = sync.push(
        account, items_of(body_of(json::array({op("c1", "lesson", "l3", "create", {{"n", 3}})}))));
    ASSERT_TRUE(next.ok()) << next.failure().message;
    // After the five creates, the update and the delete.
    EXPECT_EQ(json::parse(next.value())["results"][0]["server_seq"], 8) << account;
  }
}
