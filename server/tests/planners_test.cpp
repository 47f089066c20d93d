// The pure planners as tables: what goes in, the plan that comes out, without a database.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "market/leaderboard.hpp"
#include "sync/push_plan.hpp"

using namespace tarnoveli::server;

namespace {

// An operation in shorthand: "<op_id> <create|update|remove> <type>/<id> <payload>"; a missing
// action makes the operation malformed.
sync::PushItem op(const std::string& op_id, const std::string& action, const std::string& type,
                  const std::string& id, const std::string& payload = "{}") {
  sync::PushItem item;
  item.op_id = op_id;
  if (action.empty()) {
    item.error = "action is required";
    return item;
  }
  const sync::Action parsed = action == "create"   ? sync::Action::create
                              : action == "update" ? sync::Action::update
                                                   : sync::Action::remove;
  item.operation = sync::Operation{op_id, type, id, parsed, payload};
  return item;
}

std::map<std::string, Json> results_by_op(const sync::PushPlan& plan) {
  std::map<std::string, Json> out;
  for (const std::string& text : plan.results) {
    Json result = Json::parse(text);
    out[result["op_id"].get<std::string>()] = result;
  }
  return out;
}

}  // namespace

TEST(Planners, PushPlan) {
  using Rows = std::map<sync::RowKey, sync::RowState>;
  using Stored = std::map<std::string, sync::StoredResult>;
  const sync::RowKey child{"child", "c1"};
  struct Write {
    sync::RowKey key;
    sync::Action action;
    std::string payload;
    long long seq;
  };
  struct Case {
    std::string name;
    std::vector<sync::PushItem> items;
    Rows rows;
    Stored stored;
    std::vector<Json> results;  // in order; compared field by field
    std::vector<Write> writes;
    long long last_seq;
  };
  // A result stored by an earlier push of o1, with the fingerprint of "create child/c1 {}".
  const Stored earlier = [&] {
    const sync::PushPlan first =
        sync::plan_push({op("o1", "create", "child", "c1")}, "u1", 4, {}, {});
    return Stored{{"o1", first.result_writes.at("o1")}};
  }();
  const Case cases[] = {
      {"a create takes the next seq",
       {op("o1", "create", "child", "c1", R"({"name":"A"})")},
       {},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}, {"server_seq", 8}}},
       {{child, sync::Action::create, R"({"name":"A"})", 8}},
       8},
      {"an update of a stale revision is applied",
       {op("o1", "update", "child", "c1", R"({"name":"B"})")},
       {{child, {5, false}}},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}}},
       {{child, sync::Action::update, R"({"name":"B"})", 8}},
       8},
      {"an update revives a deleted row",
       {op("o1", "update", "child", "c1")},
       {{child, {5, true}}},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}}},
       {{child, sync::Action::update, "{}", 8}},
       8},
      {"a delete of a live row is a change",
       {op("o1", "remove", "child", "c1")},
       {{child, {5, false}}},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}}},
       {{child, sync::Action::remove, "{}", 8}},
       8},
      {"a delete of a row never seen is accepted at revision 0 without a change",
       {op("o1", "remove", "child", "c1")},
       {},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 0}}},
       {},
       7},
      {"a delete of a tombstone answers the tombstone's revision",
       {op("o1", "remove", "child", "c1")},
       {{child, {5, true}}},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 5}}},
       {},
       7},
      {"a malformed operation is refused alone",
       {op("o1", "", "child", "c1"), op("o2", "create", "child", "c1")},
       {},
       {},
       {{{"op_id", "o1"}, {"status", "rejected"}, {"error", "action is required"}},
        {{"op_id", "o2"}, {"status", "accepted"}, {"revision", 8}}},
       {{child, sync::Action::create, "{}", 8}},
       8},
      {"a resent operation answers what it answered, and changes nothing",
       {op("o1", "create", "child", "c1")},
       {{child, {5, false}}},
       earlier,
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 5}}},
       {},
       7},
      {"an operation rewritten under a known op_id is new",
       {op("o1", "create", "child", "c1", R"({"name":"C"})")},
       {{child, {5, false}}},
       earlier,
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}}},
       {{child, sync::Action::create, R"({"name":"C"})", 8}},
       8},
      {"the last writer of a batch wins, each write with its own seq",
       {op("o1", "create", "child", "c1", R"({"name":"A"})"),
        op("o2", "update", "child", "c1", R"({"name":"B"})"), op("o3", "remove", "child", "c1"),
        op("o4", "remove", "child", "c1")},
       {},
       {},
       {{{"op_id", "o1"}, {"revision", 8}},
        {{"op_id", "o2"}, {"revision", 9}},
        {{"op_id", "o3"}, {"revision", 10}},
        {{"op_id", "o4"}, {"revision", 10}}},
       {{child, sync::Action::remove, "{}", 10}},
       10},
      {"the preference row \"local\" is kept under the account's user id",
       {op("o1", "update", "user_pref", "local")},
       {},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}, {"entity_id", "u1"}}},
       {{{"user_pref", "u1"}, sync::Action::update, "{}", 8}},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sync::PushPlan plan = sync::plan_push(c.items, "u1", 7, c.rows, c.stored);
    ASSERT_EQ(plan.results.size(), c.results.size());
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      const Json result = Json::parse(plan.results[i]);
      for (const auto& [key, value] : c.results[i].items()) EXPECT_EQ(result[key], value) << key;
    }
    ASSERT_EQ(plan.row_writes.size(), c.writes.size());
    for (const Write& write : c.writes) {
      ASSERT_TRUE(plan.row_writes.count(write.key)) << write.key.first << "/" << write.key.second;
      const sync::RowWrite& planned = plan.row_writes.at(write.key);
      EXPECT_EQ(planned.action, write.action);
      EXPECT_EQ(planned.payload, write.payload);
      EXPECT_EQ(planned.server_seq, write.seq);
    }
    EXPECT_EQ(plan.last_seq, c.last_seq);
    // Each well-formed operation's answer is kept for its replays, unless it was itself a replay.
    const auto answers = results_by_op(plan);
    for (const sync::PushItem& item : c.items) {
      const std::string op_id = item.op_id.get<std::string>();
      const bool replay =
          c.stored.count(op_id) && answers.at(op_id) == Json::parse(c.stored.at(op_id).result);
      EXPECT_EQ(plan.result_writes.count(op_id) == 1, item.operation && !replay) << op_id;
    }
  }
}

TEST(Planners, LeaderboardPeriods) {
  struct Case {
    market::Period period;
    std::string today, from, to;
  };
  const Case cases[] = {
      {market::Period::daily, "2026-03-04", "2026-03-04", "2026-03-04"},
      {market::Period::weekly, "2026-03-04", "2026-03-02", "2026-03-08"},   // a Wednesday
      {market::Period::weekly, "2026-03-08", "2026-03-02", "2026-03-08"},   // its Sunday
      {market::Period::weekly, "2026-01-01", "2025-12-29", "2026-01-04"},   // across the year
      {market::Period::monthly, "2024-02-10", "2024-02-01", "2024-02-29"},  // a leap year
      {market::Period::monthly, "2026-12-31", "2026-12-01", "2026-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    const market::DateRange range = market::period_range(c.period, c.today);
    EXPECT_EQ(range.from, c.from);
    EXPECT_EQ(range.to, c.to);
  }
  EXPECT_EQ(market::period_named("weekly"), market::Period::weekly);
  EXPECT_EQ(market::period_named("yearly"), std::nullopt);
}

TEST(Planners, LeaderboardRanks) {
  // Each participant's lessons of its linked plan "p", and completions named by "<lesson> <day>":
  // the completion time is its local day (the test's clock reads the date from the text).
  struct Entry {
    std::string name;
    long long joined_at;
    bool own;
    std::vector<std::string> lesson_dates;      // lesson i is "l<i>" on this date
    std::vector<std::string> completions;       // "l<i> <local day>" or "l<i>" (unreadable time)
    std::vector<std::string> other_plan_dates;  // lessons of another plan, completed that day
  };
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    market::DateRange range;
    std::vector<market::BoardRow> board;  // rank, user (pseudonym), child shown, completed
  };
  const market::DateRange week{"2026-03-02", "2026-03-08"};
  const Case cases[] = {
      {"a completion counts on its lesson's day and the day after, not later",
       {{"甲",
         1,
         false,
         {"2026-03-02", "2026-03-03", "2026-03-04"},
         {"l0 2026-03-02", "l1 2026-03-04", "l2 2026-03-06"},
         {}}},
       week,
       {{1, "甲", "甲", 2}}},
      {"only completions inside the period count",
       {{"甲", 1, false, {"2026-03-01", "2026-03-08"}, {"l0 2026-03-02", "l1 2026-03-09"}, {}}},
       week,
       {{1, "甲", "甲", 1}}},
      {"lessons of another plan and unreadable times count for nothing",
       {{"甲", 1, false, {"2026-03-03"}, {"l0"}, {"2026-03-03"}}},
       week,
       {{1, "甲", "甲", 0}}},
      {"more completions rank first; a tie shares its rank and keeps the order of joining",
       {{"甲", 3, false, {"2026-03-03"}, {"l0 2026-03-03"}, {}},
        {"乙", 1, true, {"2026-03-03", "2026-03-04"}, {"l0 2026-03-03", "l1 2026-03-04"}, {}},
        {"丙", 2, false, {"2026-03-03"}, {"l0 2026-03-03"}, {}},
        {"丁", 4, false, {}, {}, {}}},
       week,
       {{1, "乙", "child-乙", 2}, {2, "丙", "丙", 1}, {2, "甲", "甲", 1}, {4, "丁", "丁", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<family::FamilyRows> rows(c.entries.size());
    std::vector<market::Participant> participants;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Entry& e = c.entries[i];
      for (std::size_t l = 0; l < e.lesson_dates.size(); ++l) {
        family::Lesson lesson;
        lesson.id = "l" + std::to_string(l);
        lesson.week_plan_id = "p";
        lesson.lesson_date = e.lesson_dates[l];
        rows[i].lessons.push_back(lesson);
      }
      for (std::size_t l = 0; l < e.other_plan_dates.size(); ++l) {
        family::Lesson lesson;
        lesson.id = "other" + std::to_string(l);
        lesson.week_plan_id = "q";
        lesson.lesson_date = e.other_plan_dates[l];
        rows[i].lessons.push_back(lesson);
        rows[i].completions.push_back({"co" + std::to_string(l), lesson.id, lesson.lesson_date});
      }
      for (std::size_t k = 0; k < e.completions.size(); ++k) {
        const std::string& text = e.completions[k];
        const std::size_t blank = text.find(' ');
        rows[i].completions.push_back({"c" + std::to_string(k), text.substr(0, blank),
                                       blank == std::string::npos ? "" : text.substr(blank + 1)});
      }
      participants.push_back({e.name, "child-" + e.name, e.own, e.joined_at, "p", &rows[i]});
    }
    const auto board =
        market::rank_participants(participants, c.range, [](const std::string& at) { return at; });
    ASSERT_EQ(board.size(), c.board.size());
    for (std::size_t i = 0; i < board.size(); ++i) {
      EXPECT_EQ(board[i].rank, c.board[i].rank) << i;
      EXPECT_EQ(board[i].user_id, c.board[i].user_id) << i;
      EXPECT_EQ(board[i].child_id, c.board[i].child_id) << i;
      EXPECT_EQ(board[i].completed, c.board[i].completed) << i;
    }
  }
}
