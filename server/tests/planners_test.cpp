// The pure planners as tables: what goes in, the plan that comes out, without a database.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ai/job_plan.hpp"
#include "core/calendar.hpp"
#include "error_codes.hpp"
#include "export/export_rows.hpp"
#include "family/crown_rules.hpp"
#include "family/point_rules.hpp"
#include "family/row_ids.hpp"
#include "family/week_rules.hpp"
#include "market/leaderboard.hpp"
#include "market/share_input.hpp"
#include "sync/push_plan.hpp"
#include "weeks/replace_week.hpp"

using namespace tarnoveli::server;

namespace {

// An operation in shorthand: "<op_id> <create|update|remove> <type>/<id> <payload>"; a missing
// action makes the operation malformed.
sync::PushItem op(const std::string& op_id, const std::string& action, const std::string& type,
                  const std::string& id, const std::string& payload = "{}") {
  // The item carries only its op_id until the action is read, so a malformed item never gets an
  // operation, and the later check of `item.operation` tells the two kinds apart.
  sync::PushItem item;
  item.op_id = op_id;
  // An empty action stands for a malformed operation: the item keeps its error text and no
  // operation, which is what the push planner is expected to reject alone.
  if (action.empty()) {
    item.error = "action is required";
    return item;
  }
  // Any action text other than "create" or "update" becomes remove, so the cases spell actions
  // exactly as the three words.
  const sync::Action parsed = action == "create"   ? sync::Action::create
                              : action == "update" ? sync::Action::update
                                                   : sync::Action::remove;
  // The op_id is set both on the item and as the operation's first field, so the planner can key
  // its answer and its stored result by it.
  item.operation = sync::Operation{op_id, type, id, parsed, payload};
  return item;
}

// Parses every result text and keys it by its op_id; a later result with the same op_id overwrites
// an earlier one, which the replay check below relies on only for distinct op_ids.
std::map<std::string, Json> results_by_op(const sync::PushPlan& plan) {
  std::map<std::string, Json> out;
  for (const std::string& text : plan.results) {
    Json result = Json::parse(text);
    out[result["op_id"].get<std::string>()] = result;
  }
  return out;
}

}  // namespace

// Each case gives a batch, the rows already on the server and the results stored by earlier
// pushes, and checks the results, the planned row writes and the last seq against a run that
// starts at seq 7.
TEST(Planners, PushPlan) {
  using Rows = std::map<sync::RowKey, sync::RowState>;
  using Stored = std::map<std::string, sync::StoredResult>;
  // The one row every case but the preference case writes, as a (type, id) key.
  const sync::RowKey child{"child", "c1"};
  // The expected write of one row: since the plan keeps one write per key, only the last write of
  // a batch to a row is listed.
  struct Write {
    sync::RowKey key;
    sync::Action action;
    std::string payload;
    long long seq;
  };
  // `last_seq` is 7, the starting seq, whenever a case plans no change.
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
    // The stored result comes from a real planner run at seq 4 with no rows, so its fingerprint
    // matches exactly what `op("o1", "create", "child", "c1")` produces; `at` throws if that run
    // stored nothing for o1.
    const sync::PushPlan first =
        sync::plan_push({op("o1", "create", "child", "c1")}, "u1", 4, {}, {});
    return Stored{{"o1", first.result_writes.at("o1")}};
  }();
  // Row states read as revision first, then a flag that is true for a tombstone, as the case names
  // show. In the last-writer case seqs trace as o1 8, o2 9, o3 10; o4 removes a row already
  // removed in the batch, so it answers 10 without taking seq 11, and 10 is the last seq.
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
       {{child, {5, false, 0, {}}}},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}}},
       {{child, sync::Action::update, R"({"name":"B"})", 8}},
       8},
      {"an update revives a deleted row",
       {op("o1", "update", "child", "c1")},
       {{child, {5, true, 0, {}}}},
       {},
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 8}}},
       {{child, sync::Action::update, "{}", 8}},
       8},
      {"a delete of a live row is a change",
       {op("o1", "remove", "child", "c1")},
       {{child, {5, false, 0, {}}}},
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
       {{child, {5, true, 0, {}}}},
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
       {{child, {5, false, 0, {}}}},
       earlier,
       {{{"op_id", "o1"}, {"status", "accepted"}, {"revision", 5}}},
       {},
       7},
      {"an operation rewritten under a known op_id is new",
       {op("o1", "create", "child", "c1", R"({"name":"C"})")},
       {{child, {5, false, 0, {}}}},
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
  // SCOPED_TRACE puts the case name on every failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is planned for user "u1" with 7 as the current seq, so the first change of a
    // batch takes 8.
    const sync::PushPlan plan = sync::plan_push(c.items, "u1", 7, c.rows, c.stored);
    // Results come one per item in the order of the items, so they are compared by position.
    ASSERT_EQ(plan.results.size(), c.results.size());
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      const Json result = Json::parse(plan.results[i]);
      // Only the fields a case lists are compared; a result may carry more, such as server_seq
      // where a case leaves it out.
      for (const auto& [key, value] : c.results[i].items()) EXPECT_EQ(result[key], value) << key;
    }
    // The count is checked first so that a missing expected write cannot hide behind an extra one.
    ASSERT_EQ(plan.row_writes.size(), c.writes.size());
    for (const Write& write : c.writes) {
      // ASSERT rather than EXPECT, because the `at` below would throw on a missing key.
      ASSERT_TRUE(plan.row_writes.count(write.key)) << write.key.first << "/" << write.key.second;
      const sync::RowWrite& planned = plan.row_writes.at(write.key);
      EXPECT_EQ(planned.action, write.action);
      EXPECT_EQ(planned.payload, write.payload);
      EXPECT_EQ(planned.server_seq, write.seq);
    }
    EXPECT_EQ(plan.last_seq, c.last_seq);
    // Each well-formed operation's answer is kept for its replays, unless it was itself a replay.
    const auto answers = results_by_op(plan);
    // `op_id` is held as JSON on the item, hence the `get`.
    for (const sync::PushItem& item : c.items) {
      const std::string op_id = item.op_id.get<std::string>();
      // A replay is an op_id already stored whose answer now equals the stored one; the rewritten
      // case keeps o1 but answers revision 8 against the stored 5, so it is new and stores a fresh
      // result.
      const bool replay =
          c.stored.count(op_id) && answers.at(op_id) == Json::parse(c.stored.at(op_id).result);
      // A malformed item has no operation, so it never stores a result, whatever its op_id.
      EXPECT_EQ(plan.result_writes.count(op_id) == 1, item.operation && !replay) << op_id;
    }
  }
}

// Each period is resolved from a given day to an inclusive range of dates; weeks run Monday to
// Sunday, so a Sunday belongs to the week that began six days earlier.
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
  // Period names map to periods, and a name with no period gives nullopt rather than a default.
  EXPECT_EQ(market::period_named("weekly"), market::Period::weekly);
  EXPECT_EQ(market::period_named("yearly"), std::nullopt);
}

// Builds one family per participant, all with plan "p" of the week of 2026-03-02, and checks the
// ranked board the rows give for a period.
TEST(Planners, LeaderboardRanks) {
  // Times are "YYYY-MM-DD" or "YYYY-MM-DDTHH" in the family zone, read by the test's own clock.
  constexpr long long day_ms = 86'400'000, hour_ms = 3'600'000;
  // "2026-03-03T10" gives the day's number times day_ms plus 10 hours; a date alone is taken at
  // noon, so "2026-03-03" is 12 hours into the day. Text whose first ten characters are no date
  // gives nullopt, which is how the empty time of a completion like "l0" stays unreadable.
  const auto ms_of = [&](const std::string& at) -> std::optional<long long> {
    const auto day = calendar::day_number(at.substr(0, 10));
    if (!day) return std::nullopt;
    return *day * day_ms + (at.size() > 11 ? std::stoll(at.substr(11)) : 12) * hour_ms;
  };
  // A moment pairs the millisecond count with its date text, and inherits the nullopt of an
  // unreadable time.
  const auto moment_of = [&](const std::string& at) -> std::optional<market::Moment> {
    auto ms = ms_of(at);
    if (!ms) return std::nullopt;
    return market::Moment{*ms, at.substr(0, 10)};
  };
  // Integer division turns a moment back into its calendar day.
  const auto date_of = [&](long long ms) { return calendar::date_of_day_number(ms / day_ms); };

  // Each participant's plan "p" of the week of 2026-03-02 that it put the share to use in, its
  // lessons and completions named by "<lesson> <time>".
  struct Entry {
    std::string name;
    std::string joined = "1970-01-02";
    bool own = false;
    std::vector<std::string> lesson_dates;      // lesson i is "l<i>" of plan p on this date
    std::vector<std::string> completions;       // "l<i> <time>", or "l<i>" (unreadable time)
    std::vector<std::string> other_plan_dates;  // lessons of another plan, completed that day
    std::vector<std::string> next_week;         // "copy <time>": l0's roll-forward copy, done then;
                                                // "edited <time>": a lesson of its own there
  };
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    market::DateRange range;
    std::vector<market::BoardRow> board;  // rank, user (pseudonym), child shown, completed
  };
  // The week of 2026-03-02 and the month of March, for the weekly and monthly cases.
  const market::DateRange week{"2026-03-02", "2026-03-08"}, march{"2026-03-01", "2026-03-31"};
  // In the first case l0 (03-02) is done on its day and l1 (03-03) the day after, so both count;
  // l2 (03-04) is done on 03-06, two days late, giving 2. In the ranking case 乙 leads with 2; 丙
  // and 甲 tie at 1 and share rank 2, 丙 first since it joined on 01-03 before 甲 on 01-04; 丁
  // completed nothing and gets no row. Only the own participant shows its child id; the others
  // show their name in its place.
  const Case cases[] = {
      {"a completion counts on its lesson's day and the day after, not later",
       {{"甲",
         "1970-01-02",
         false,
         {"2026-03-02", "2026-03-03", "2026-03-04"},
         {"l0 2026-03-02", "l1 2026-03-04", "l2 2026-03-06"},
         {},
         {}}},
       week,
       {{1, "甲", "甲", 2}}},
      {"only completions inside the period count",
       {{"甲",
         "1970-01-02",
         false,
         {"2026-03-01", "2026-03-08"},
         {"l0 2026-03-02", "l1 2026-03-09"},
         {},
         {}}},
       week,
       {{1, "甲", "甲", 1}}},
      {"lessons of another plan and unreadable times count for nothing: no row at all",
       {{"甲", "1970-01-02", false, {"2026-03-03"}, {"l0"}, {"2026-03-03"}, {}}},
       week,
       {}},
      {"more completions rank first; a tie shares its rank and keeps the order of joining",
       {{"甲", "1970-01-04", false, {"2026-03-03"}, {"l0 2026-03-03"}, {}, {}},
        {"乙",
         "1970-01-02",
         true,
         {"2026-03-03", "2026-03-04"},
         {"l0 2026-03-03", "l1 2026-03-04"},
         {},
         {}},
        {"丙", "1970-01-03", false, {"2026-03-03"}, {"l0 2026-03-03"}, {}, {}},
        {"丁", "1970-01-05", false, {}, {}, {}, {}}},
       week,
       {{1, "乙", "child-乙", 2}, {2, "丙", "丙", 1}, {2, "甲", "甲", 1}}},
      {"what was done before joining, and the days before the day of joining, do not count",
       {{"甲",
         "2026-03-03T10",
         false,
         {"2026-03-02", "2026-03-03", "2026-03-04"},
         {"l0 2026-03-03T11", "l1 2026-03-03T09", "l2 2026-03-04T09"},
         {},
         {}}},
       week,
       {{1, "甲", "甲", 1}}},
      {"the copies in the weeks after count on the monthly board; a lesson of its own does not",
       {{"甲",
         "2026-03-02T08",
         false,
         {"2026-03-02"},
         {"l0 2026-03-02T18"},
         {},
         {"copy 2026-03-09T18", "edited 2026-03-10T18"}}},
       march,
       {{1, "甲", "甲", 2}}},
  };
  // Each entry becomes one family's rows and one participant pointing at them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are sized before any participant is made, so the vector never reallocates and the
    // `&rows[i]` pointers handed to participants stay valid.
    std::vector<family::FamilyRows> rows(c.entries.size());
    std::vector<market::Participant> participants;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Entry& e = c.entries[i];
      const std::string child = "child-" + e.name;
      // Every participant's family has the active plan "p" of the week of 2026-03-02 for its own
      // child.
      rows[i].plans = {{"p", child, "2026-03-02", "active"}};
      // Adds a lesson of this family's child to the given plan, dated but with no times.
      auto add = [&](const std::string& id, const std::string& plan, const std::string& date) {
        family::Lesson lesson;
        lesson.id = id;
        lesson.week_plan_id = plan;
        lesson.child_id = child;
        lesson.lesson_date = date;
        rows[i].lessons.push_back(lesson);
      };
      for (std::size_t l = 0; l < e.lesson_dates.size(); ++l)
        add("l" + std::to_string(l), "p", e.lesson_dates[l]);
      // Lessons of plan "q", which is never added to the family's plans, each completed on its own
      // date at noon.
      for (std::size_t l = 0; l < e.other_plan_dates.size(); ++l) {
        add("other" + std::to_string(l), "q", e.other_plan_dates[l]);
        rows[i].completions.push_back(
            {"co" + std::to_string(l), "other" + std::to_string(l), e.other_plan_dates[l]});
      }
      // The next week's plan id is derived from the child and that week's Monday, the same way the
      // roll-forward copy would derive it.
      const std::string next_plan = family::week_plan_id_of(child, "2026-03-09");
      for (std::size_t k = 0; k < e.next_week.size(); ++k) {
        const std::string& text = e.next_week[k];
        // Everything after the first blank is the time, for example "2026-03-09T18".
        const std::string at = text.substr(text.find(' ') + 1);
        // A "copy" entry takes the id a roll-forward copy of l0 would have in the next plan; an
        // "edited" entry takes the plain id "edited", which no copy can have.
        const std::string id =
            text.rfind("copy", 0) == 0 ? family::copied_lesson_id_of(next_plan, "l0") : "edited";
        // The lesson is dated by the date part of its completion time, so it is done on its own
        // day.
        add(id, next_plan, at.substr(0, 10));
        rows[i].completions.push_back({"cn" + std::to_string(k), id, at});
      }
      // The next week's plan exists only for entries that have lessons there.
      if (!e.next_week.empty()) rows[i].plans.push_back({next_plan, child, "2026-03-09", "active"});
      // With no blank, `substr(0, npos)` keeps the whole text as the lesson id and the time is
      // empty, which `moment_of` cannot read.
      for (std::size_t k = 0; k < e.completions.size(); ++k) {
        const std::string& text = e.completions[k];
        const std::size_t blank = text.find(' ');
        rows[i].completions.push_back({"c" + std::to_string(k), text.substr(0, blank),
                                       blank == std::string::npos ? "" : text.substr(blank + 1)});
      }
      // Dereferenced without a check, so every `joined` value in the cases must be readable.
      const long long joined = *ms_of(e.joined);
      // The participant is paired with plan "p" at its joining moment, and with the address of its
      // family's rows.
      participants.push_back({e.name, child, e.own, joined, {{"p", joined}}, &rows[i]});
    }
    // The same clock functions serve both for reading completion times and for turning moments
    // back into days.
    const auto board = market::rank_participants(participants, c.range, moment_of, date_of);
    ASSERT_EQ(board.size(), c.board.size());
    for (std::size_t i = 0; i < board.size(); ++i) {
      EXPECT_EQ(board[i].rank, c.board[i].rank) << i;
      EXPECT_EQ(board[i].user_id, c.board[i].user_id) << i;
      EXPECT_EQ(board[i].child_id, c.board[i].child_id) << i;
      EXPECT_EQ(board[i].completed, c.board[i].completed) << i;
    }
  }
}

namespace {

// A lesson as the web UI sends it in a share: Monday 18:00 to 18:45 unless `changes` says else.
Json sent(const Json& changes = Json::object()) {
  // The lesson's duration of 45 matches 18:00 to 18:45, so a case that changes only one of these
  // makes the lesson inconsistent on purpose.
  Json lesson = {{"week_day", 1},       {"course_name", "英语"},  {"start_time", "18:00"},
                 {"end_time", "18:45"}, {"duration_minutes", 45}, {"points", 5}};
  // Keys in `changes` replace the default ones or add new ones such as course_links.
  for (const auto& [key, value] : changes.items()) lesson[key] = value;
  return lesson;
}

// The same lesson as a share keeps it.
Json kept(const Json& links = Json::array()) {
  // The kept form differs from the sent one only by a course_links list, which a share stores even
  // when empty.
  Json lesson = sent();
  lesson["course_links"] = links;
  return lesson;
}

// A link in the form a share keeps: kind "web" for any platform, with no package and no bvid.
Json web_link(const std::string& url, const std::string& title = "") {
  return Json{{"kind", "web"}, {"platform", "any"},      {"title", title},
              {"url", url},    {"app_package", nullptr}, {"bvid", nullptr}};
}

}  // namespace

// Each case is one request body: either refused with the given message as invalid input, or
// accepted with the expected title, plan id and kept lessons.
TEST(Planners, ShareInput) {
  struct Case {
    std::string name;
    Json body;
    std::string refusal;  // empty: accepted
    std::string title = "我的课表";
    std::optional<std::string> week_plan_id = std::nullopt;
    Json lessons = Json::array();
  };
  // Repeats a text n times, used to build titles and descriptions one character past their limit.
  auto repeated = [](const std::string& text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  // Twelve bare links, of which a lesson keeps the first ten, listed in `ten_links` in the kept
  // form.
  Json many_links = Json::array();
  for (int i = 0; i < 12; ++i)
    many_links.push_back({{"url", "https://k.example/" + std::to_string(i)}});
  Json ten_links = Json::array();
  for (int i = 0; i < 10; ++i)
    ten_links.push_back(web_link("https://k.example/" + std::to_string(i)));
  // A body naming a plan is read by its trimmed id, and its "lessons" field is not read at all:
  // the string "ignored" is accepted and the lessons come out empty. In the link case the script
  // address and the plain string are dropped, the uppercase HTTPS address is kept as a web link
  // with its title trimmed, and the app link keeps its package with a null address.
  const Case cases[] = {
      {"a body that is not an object", Json::array(), "请求需要是 JSON 对象"},
      {"the caller's own plan is named by id; a blank title takes the default",
       {{"week_plan_id", " p1 "}, {"title", "  "}, {"lessons", "ignored"}},
       "",
       "我的课表",
       "p1"},
      {"a title over the limit is refused, not cut",
       {{"week_plan_id", "p1"}, {"title", repeated("课", 101)}},
       "标题最多 100 个字"},
      {"a description over the limit is refused",
       {{"week_plan_id", "p1"}, {"description", repeated("说", 501)}},
       "说明最多 500 个字"},
      {"no plan and no lessons shares nothing", Json::object(), "这个宝贝本周还没有课程"},
      {"more lessons than a share holds",
       {{"lessons", Json(std::vector<Json>(101, sent()))}},
       "一份课表最多 100 节课"},
      {"a NUL in a name",
       {{"lessons", Json::array({sent({{"course_name", std::string("英\0语", 7)}})})}},
       "文字不能含有 NUL 字符"},
      {"a blank course name",
       {{"lessons", Json::array({sent({{"course_name", " "}})})}},
       "课程名称不能为空"},
      {"a day outside the week",
       {{"lessons", Json::array({sent({{"week_day", 8}})})}},
       "星期需要是 1 到 7 之间的整数"},
      {"a day that is not whole",
       {{"lessons", Json::array({sent({{"week_day", 1.5}})})}},
       "星期需要是 1 到 7 之间的整数"},
      {"points out of range",
       {{"lessons", Json::array({sent({{"points", -1}})})}},
       "积分需要是 0 到 9999 之间的整数"},
      {"a time that is not text",
       {{"lessons", Json::array({sent({{"start_time", 1800}})})}},
       "英语：时间需要是 HH:MM"},
      {"a length that does not match the times",
       {{"lessons", Json::array({sent({{"duration_minutes", 30}})})}},
       "英语：时长 30 分钟与起止时间不符"},
      {"lessons too close on one day go through the week checks",
       {{"lessons", Json::array({sent(), sent({{"start_time", "18:47"}, {"end_time", "19:32"}})})}},
       "课程时间冲突或与相邻课程间隔不足 5 分钟"},
      {"a title is trimmed and links are kept only with a web address or a package",
       {{"title", " 周末课表 "},
        {"lessons",
         Json::array({sent(
             {{"course_links",
               {{{"url", "javascript:alert(1)"}},
                {{"kind", "video"},
                 {"platform", "tv"},
                 {"url", "HTTPS://a.example/x"},
                 {"title", " 听力 "}},
                "not a link",
                {{"kind", "app"}, {"platform", "android"}, {"app_package", "com.app"}}}}})})}},
       "",
       "周末课表",
       std::nullopt,
       Json::array({kept({web_link("HTTPS://a.example/x", "听力"),
                          {{"kind", "app"},
                           {"platform", "android"},
                           {"title", ""},
                           {"url", nullptr},
                           {"app_package", "com.app"},
                           {"bvid", nullptr}}})})},
      {"a lesson keeps its first ten links",
       {{"lessons", Json::array({sent({{"course_links", many_links}})})}},
       "",
       "我的课表",
       std::nullopt,
       Json::array({kept(ten_links)})},
  };
  // A refusal case stops after its failure checks; the others check the read input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<market::ShareInput> input = market::read_share_input(c.body);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(input.ok());
      EXPECT_EQ(input.failure().kind, FailureKind::invalid_input);
      EXPECT_EQ(input.failure().message, c.refusal);
      continue;
    }
    // The failure message is printed if an accepted case fails.
    ASSERT_TRUE(input.ok()) << input.failure().message;
    EXPECT_EQ(input->title, c.title);
    EXPECT_EQ(input->week_plan_id, c.week_plan_id);
    EXPECT_EQ(input->lessons, c.lessons);
  }
}

// Checks the snapshot built from an own plan, then the reading back of stored snapshots, then the
// content fingerprint used to tell whether two snapshots differ.
TEST(Planners, ShareSnapshot) {
  // An own plan's stored lessons become the snapshot by day and start, each through the checks of
  // a typed share; a lesson no share can hold is left out, and only its course's links go along.
  auto stored = [](const std::string& id, double day, const std::string& start,
                   const std::string& end, std::optional<std::string> course) {
    family::Lesson lesson;
    lesson.id = id;
    lesson.week_day = day;
    lesson.course_id = std::move(course);
    lesson.course_name = "课" + id;
    lesson.start_time = start;
    lesson.end_time = end;
    // The duration follows from the two times, so every stored lesson passes the duration check.
    lesson.duration_minutes = calendar::hhmm_to_minutes(end) - calendar::hhmm_to_minutes(start);
    lesson.points = 3;
    return lesson;
  };
  // Day 1 holds c (18:00) and b (20:00), day 2 holds a, and d on day 9 is outside the week, so the
  // snapshot is expected as c, b, a. Only a's course c1 has a link row; c2 has none and c3 belongs
  // to no lesson, and d is left out though its course has a link.
  const std::vector<family::Lesson> lessons = {
      stored("a", 2, "19:00", "19:30", "c1"), stored("b", 1, "20:00", "20:30", std::nullopt),
      stored("c", 1, "18:00", "18:30", "c2"), stored("d", 9, "18:00", "18:30", "c1")};
  const std::vector<market::CourseLinkRow> links = {{"c1", web_link("https://one.example")},
                                                    {"c3", web_link("https://other.example")}};
  const Result<Json> snapshot = market::plan_snapshot(lessons, links);
  ASSERT_TRUE(snapshot.ok());
  std::vector<std::string> order;
  for (const Json& lesson : snapshot.value())
    order.push_back(lesson["course_name"].get<std::string>() + " " +
                    std::to_string(lesson["course_links"].size()));
  EXPECT_EQ(order, (std::vector<std::string>{"课c 0", "课b 0", "课a 1"}));
  // 101 copies of one lesson exceed what a share holds, so the whole snapshot is refused rather
  // than cut.
  EXPECT_FALSE(market::plan_snapshot(std::vector<family::Lesson>(101, lessons[0]), links).ok());

  // A stored snapshot read back for use: lessons with numbers no lesson can have are left out.
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> lessons;  // "<day> <name> <start>-<end> <minutes> <points> <links>"
  };
  // The padding alone is `most_snapshot_bytes` long, so with the JSON around it the text is larger
  // than a snapshot may be.
  const std::string too_large =
      R"({"lessons":[],"pad":")" + std::string(market::most_snapshot_bytes, 'x') + R"("})";
  // In the last case the lesson with day 0 is dropped, the one whose duration is the string "45"
  // is dropped, and the one with 1e12 points is dropped; only the day-7 lesson is kept, with empty
  // times shown as "-" and its one link.
  const Case cases[] = {
      {"not JSON", "{", {}},
      {"larger than a snapshot may be", too_large, {}},
      {"lessons that are not a list", R"({"lessons":{}})", {}},
      {"the snapshot as written",
       Json{{"lessons", snapshot.value()}}.dump(),
       {"1 课c 18:00-18:30 30 3 0", "1 课b 20:00-20:30 30 3 0", "2 课a 19:00-19:30 30 3 1"}},
      {"a day, a length or points out of range, or not numbers",
       R"({"lessons":[{"week_day":0},{"week_day":1,"duration_minutes":"45","points":1},
          {"week_day":1,"duration_minutes":45,"points":1e12},
          {"week_day":7,"duration_minutes":45,"points":2,"course_name":"画",
           "course_links":[{"url":"https://x.example"}]}]})",
       {"7 画 - 45 2 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> read;
    // Every unreadable or oversized text is expected to give no lessons, not a failure.
    for (const weeks::LessonInput& l : market::snapshot_lessons(market::read_snapshot(c.text)))
      read.push_back(std::to_string(l.week_day) + " " + l.course_name + " " + l.start_time + "-" +
                     l.end_time + " " + std::to_string(l.duration_minutes) + " " +
                     std::to_string(l.points.value_or(-1)) + " " + std::to_string(l.links.size()));
    EXPECT_EQ(read, c.lessons);
  }
  // A snapshot whose text would exceed `most_snapshot_bytes` is refused when written, as it is
  // when read back.
  EXPECT_FALSE(
      market::snapshot_text(Json::array({std::string(market::most_snapshot_bytes, 'x')})).ok());

  // The differs-check sees the same lessons in any order as one content, and a moved lesson not.
  auto input = [](double day, const std::string& start) {
    return family::LessonInput{std::nullopt, std::nullopt, "英语", day, start, "", 45, 5};
  };
  // The same two lessons in either order give the same fingerprint.
  EXPECT_EQ(market::content_fingerprint({input(1, "18:00"), input(2, "18:00")}),
            market::content_fingerprint({input(2, "18:00"), input(1, "18:00")}));
  // Moving a lesson by five minutes changes the fingerprint.
  EXPECT_NE(market::content_fingerprint({input(1, "18:00")}),
            market::content_fingerprint({input(1, "18:05")}));
}

// Each case plans a job for the week of Monday 2026-03-02, and checks either a ready draft against
// its courses, free days and summary, or a failure with the solver's reasons.
TEST(Planners, JobPlan) {
  // Evenings from 18:00 to 21:00 on the days a case opens, in the week of Monday 2026-03-02.
  struct Course {
    std::string name, id;
    int count, minutes, priority;
  };
  struct Case {
    std::string name;
    std::vector<int> days;
    std::vector<Course> courses;
    std::string note, child;
    std::string status;
    std::vector<std::string> summary_has;  // for a failure: its reasons' first words instead
    std::vector<int> free_days;            // no lesson on these
    std::string first;                     // the course that opens every day it shares, if any
    std::vector<std::string> ignored;
  };
  // All seven days, for the cases that open the whole week.
  const std::vector<int> week = {1, 2, 3, 4, 5, 6, 7};
  // The first failing case asks for two 120-minute lessons with one 180-minute evening, so no
  // draft fits; the second opens only Monday and its note "周一有事" takes that day away. The note
  // case keeps Wednesday, Saturday and Sunday free and hands "多喝水" back as ignored.
  const Case cases[] = {
      {"a draft names each lesson's date, times and library course",
       week,
       {{"英语", "c-en", 2, 45, 3}, {"数学", "", 1, 30, 3}},
       "",
       "小明",
       "ready",
       {"为小明在 3月2日 - 3月8日 排了 3 节课，分布在 "},
       {},
       "",
       {}},
      {"a child without a name is the child",
       week,
       {{"英语", "c-en", 1, 45, 3}},
       "",
       "",
       "ready",
       {"为宝贝在 3月2日 - 3月8日 排了 1 节课"},
       {},
       "",
       {}},
      {"the days the note refuses stay free; what it does not understand is handed back",
       week,
       {{"英语", "c-en", 5, 45, 3}},
       "周三没空，星期六、日有钢琴课。多喝水",
       "小明",
       "ready",
       {"按补充说明：周三不排课、周六、周日不排课。"},
       {3, 6, 7},
       "",
       {"多喝水"}},
      {"without a note the higher priority goes first",
       {1},
       {{"英语", "c-en", 1, 45, 5}, {"数学", "c-ma", 1, 30, 1}},
       "",
       "小明",
       "ready",
       {},
       {},
       "英语",
       {}},
      {"a course the note puts first goes before every other",
       {1},
       {{"英语", "c-en", 1, 45, 5}, {"数学", "c-ma", 1, 30, 1}},
       "数学优先",
       "小明",
       "ready",
       {"按补充说明：「数学」优先安排。"},
       {},
       "数学",
       {}},
      {"a form no draft fits fails with the solver's reasons",
       {1},
       {{"英语", "c-en", 2, 120, 3}},
       "",
       "小明",
       "failed",
       {},
       {},
       "",
       {}},
      {"a day the note takes can leave no room",
       {1},
       {{"英语", "c-en", 1, 45, 3}},
       "周一有事",
       "小明",
       "failed",
       {},
       {},
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ai::JobRequest request;
    request.monday = "2026-03-02";
    request.note = c.note;
    // Windows are in minutes of the day: 18:00 to 21:00 is 1080 to 1260.
    for (int day : c.days) request.problem.windows.push_back({day, 18 * 60, 21 * 60});
    for (const Course& course : c.courses) {
      request.problem.courses.push_back(
          {course.name, course.count, course.minutes, course.priority});
      // Course ids run in step with the courses, and an empty id expects a draft lesson with a
      // null course_id.
      request.course_ids.push_back(course.id);
    }
    // The child's name is passed apart from the request, which is why a blank name can still get a
    // summary.
    const ai::PlannedJob job = ai::plan_job(request, c.child);
    ASSERT_EQ(job.status, c.status);
    // The ignored notes are compared for failed jobs too, so an empty list is expected there.
    EXPECT_EQ(job.explain["ignored_notes"], Json(c.ignored));
    if (c.status == "failed") {
      // The refusal's code and message are compared as JSON text against the ai_unsatisfiable
      // entry of the error codes.
      const nlohmann::json& refusal = tarnoveli::test::error_code("ai_unsatisfiable");
      EXPECT_EQ(job.error["code"].dump(), refusal["code"].dump());
      EXPECT_EQ(job.error["message"].dump(), refusal["message"].dump());
      EXPECT_FALSE(job.error["reasons"].empty());
      EXPECT_TRUE(job.draft.empty());
      EXPECT_TRUE(job.explain["lessons"].empty());
      continue;
    }
    EXPECT_TRUE(job.error.is_null());
    // The explanation lists exactly the draft's lessons.
    EXPECT_EQ(job.explain["lessons"], job.draft);
    const std::string summary = job.explain["summary"].get<std::string>();
    // Each listed part is looked for as a substring, so a summary may say more around it.
    for (const std::string& part : c.summary_has)
      EXPECT_NE(summary.find(part), std::string::npos) << summary;
    int lessons = 0;
    for (const Course& course : c.courses) lessons += course.count;
    // A ready draft holds exactly one lesson per lesson the courses ask for.
    ASSERT_EQ(job.draft.size(), static_cast<std::size_t>(lessons));
    std::map<int, std::string> opening;  // the first course of each day
    for (const Json& lesson : job.draft) {
      const int day = lesson["week_day"].get<int>();
      // A lesson on week day d is dated d - 1 days after the Monday, so day 3 is 2026-03-04.
      EXPECT_EQ(lesson["lesson_date"], calendar::add_days(request.monday, day - 1));
      EXPECT_EQ(std::count(c.free_days.begin(), c.free_days.end(), day), 0) << day;
      EXPECT_EQ(lesson["duration_minutes"].get<int>(),
                calendar::hhmm_to_minutes(lesson["end_time"].get<std::string>()) -
                    calendar::hhmm_to_minutes(lesson["start_time"].get<std::string>()));
      // Five characters is the HH:MM form, with the hour zero-padded.
      EXPECT_EQ(lesson["start_time"].get<std::string>().size(), 5u);
      const std::string name = lesson["course_name"].get<std::string>();
      // The lesson is matched to its course by name, which is why every case gives distinct course
      // names.
      const auto course = std::find_if(c.courses.begin(), c.courses.end(),
                                       [&](const Course& k) { return k.name == name; });
      ASSERT_NE(course, c.courses.end()) << name;
      EXPECT_EQ(lesson["course_id"], course->id.empty() ? Json(nullptr) : Json(course->id));
      // `try_emplace` keeps the first lesson met for each day, so "first" means first in the
      // draft's order.
      opening.try_emplace(day, name);
    }
    // Days are checked only in cases that name an opening course.
    for (const auto& [day, name] : opening) {
      if (!c.first.empty()) {
        EXPECT_EQ(name, c.first) << day;
      }
    }
    // Only ready jobs get this far, so the expected answer's status is "ready" and its error null.
    EXPECT_EQ(
        ai::job_answer("j1", job.status, job),
        (Json{{"id", "j1"}, {"status", "ready"}, {"error", nullptr}, {"explain", job.explain}}));
  }
}

namespace {

// An operation in shorthand: "<action> <type> <id>", then for a lesson its course, points and date,
// for a course its name, points and writer, for a link its course and address.
std::string shorthand(const sync::Operation& op) {
  // The enum's integer value indexes this list, so it relies on create, update and remove holding
  // the values 0, 1 and 2.
  const char* actions[] = {"create", "update", "remove"};
  std::string out =
      std::string(actions[static_cast<int>(op.action)]) + " " + op.entity_type + " " + op.entity_id;
  // Every operation's payload must be valid JSON, or the parse throws and the test fails.
  const Json payload = Json::parse(op.payload);
  // Strings are written bare and anything else as JSON text, so a missing key shows as "null" and
  // a number as its digits.
  auto text = [&](const char* key) {
    return payload[key].is_string() ? payload[key].get<std::string>() : payload[key].dump();
  };
  // Only lesson creates show their course, points and date; a lesson remove shows just its id.
  if (op.entity_type == "lesson" && op.action == sync::Action::create)
    out += " " + text("course_id") + " " + text("points") + " " + text("lesson_date");
  if (op.entity_type == "course")
    out += " " + text("name") + " " + text("default_points") + " " + text("source");
  if (op.entity_type == "course_link") out += " " + text("course_id") + " " + text("url");
  if (op.entity_type == "week_plan") out += " " + text("child_id") + " " + text("week_start_date");
  return out;
}

}  // namespace

// Runs the week writer against small families and checks its operations in order, the lessons the
// week holds after, and whether the week is the source's alone from its first day.
TEST(Planners, ReplaceWeek) {
  // The family: child k1's plan p1 of the week of 2026-03-02, its Monday English lesson done; the
  // library's English course active, its Maths archived.
  const std::string monday = "2026-03-02";
  // Monday's English lesson; it is the one with a completion below.
  family::Lesson done;
  done.id = "l-done";
  done.week_plan_id = "p1";
  done.child_id = "k1";
  done.week_day = 1;
  done.course_id = "c-en";
  done.course_name = "英语";
  done.start_time = "18:00";
  done.end_time = "18:45";
  done.duration_minutes = 45;
  done.points = 5;
  // A copy of the done lesson moved to Tuesday under its own id, with no completion.
  family::Lesson open = done;
  open.id = "l-open";
  open.week_day = 2;
  weeks::WeekRows with_plan;
  with_plan.family.plans = {{"p1", "k1", monday, "active"}};
  with_plan.family.lessons = {done, open};
  with_plan.family.completions = {{"done-1", "l-done", "2026-03-02T19:00:00+08:00"}};
  // Library rows pair an id, name and default points with a flag that is false for the archived
  // Maths course.
  with_plan.library = {{"c-en", "英语", 5, true}, {"c-ma", "数学", 8, false}};
  // The same lessons, moved onto a plan of the week before, so the week of 2026-03-02 has no plan.
  weeks::WeekRows earlier_plan = with_plan;  // a plan of an earlier week only
  earlier_plan.family.plans = {{"p0", "k1", "2026-02-23", "active"}};
  for (family::Lesson& lesson : earlier_plan.family.lessons) lesson.week_plan_id = "p0";
  // The ids every writer of the week derives: the plan's from the child and the week, a written
  // lesson's from the plan and its place in the source (share s1).
  const std::string new_plan = family::week_plan_id_of("k1", monday);
  // A lesson written from the share takes the id copied from the plan and "market:s1:<place>",
  // place counting from 0 in the source's order.
  auto written = [](const std::string& plan, int place) {
    return family::copied_lesson_id_of(plan, "market:s1:" + std::to_string(place));
  };
  // The share written into p1 before: its undone lesson holds the id of the share's first lesson,
  // and a done lesson moved since onto the id of its second.
  weeks::WeekRows written_before = with_plan;
  // The undone Tuesday lesson holds the id of place 0 and the done Monday lesson that of place 1,
  // its completion moved along with it.
  written_before.family.lessons[0].id = written("p1", 1);
  written_before.family.lessons[1].id = written("p1", 0);
  written_before.family.completions[0].lesson_id = written("p1", 1);

  // Builds a source lesson whose duration follows from its times; no points means the course's
  // points.
  auto lesson = [](int day, const std::string& name, const std::string& start,
                   const std::string& end, std::optional<int> points = std::nullopt,
                   const std::string& course_id = "") {
    weeks::LessonInput input;
    input.week_day = day;
    input.course_id = course_id;
    input.course_name = name;
    input.start_time = start;
    input.end_time = end;
    input.duration_minutes =
        static_cast<int>(calendar::hhmm_to_minutes(end) - calendar::hhmm_to_minutes(start));
    input.points = points;
    return input;
  };
  // Piano names no course, so writing it creates a market course and a link for it.
  weeks::LessonInput piano = lesson(2, "钢琴", "19:00", "19:30");
  piano.links = {{"web", "any", "琴谱", "https://piano.example", std::nullopt, std::nullopt}};

  struct Case {
    std::string name;
    const weeks::WeekRows* rows;
    std::vector<weeks::LessonInput> lessons;
    std::string plan_id;
    std::vector<std::string> operations;  // in order
    std::size_t week_lessons = 0;         // the week after the write
    bool whole = true;                    // from its first day the week is the source's alone
    std::string today = "2026-03-02";
    std::string refusal = "";  // the message of a refused write
    int subcode = 0;
    std::string named_code = "";
  };
  // In the first case English matches the library's c-en and takes its 5 points; piano gets the
  // new course n1 at 10 points with link n2, and the lesson with 7 keeps them. Used on Wednesday
  // 03-04, places 0 and 1 fall on Monday and Tuesday and are skipped, so only places 2 and 3 are
  // written and the week holds the old two plus two.
  const Case cases[] = {
      {"without a plan of the week one is made; an earlier week's plan is left alone",
       &earlier_plan,
       {lesson(1, "英语", "18:00", "18:45"), piano, lesson(3, "钢琴", "19:00", "19:30", 7)},
       new_plan,
       {"create week_plan " + new_plan + " k1 2026-03-02",
        "create lesson " + written(new_plan, 0) + " c-en 5 2026-03-02",
        "create course n1 钢琴 10 market", "create course_link n2 n1 https://piano.example",
        "create lesson " + written(new_plan, 1) + " n1 10 2026-03-03",
        "create lesson " + written(new_plan, 2) + " n1 7 2026-03-04"},
       3},
      {"used on a Wednesday, the days before keep what they hold and get none of the source",
       &with_plan,
       {lesson(1, "数学", "19:00", "19:30"), lesson(2, "钢琴", "19:00", "19:30"),
        lesson(3, "英语", "18:00", "18:45"), lesson(4, "英语", "18:00", "18:45")},
       "p1",
       {"create lesson " + written("p1", 2) + " c-en 5 2026-03-04",
        "create lesson " + written("p1", 3) + " c-en 5 2026-03-05"},
       4,
       true,
       "2026-03-04"},
      {"used after the week, nothing is written",
       &earlier_plan,
       {lesson(7, "英语", "18:00", "18:45")},
       new_plan,
       {"create week_plan " + new_plan + " k1 2026-03-02"},
       0,
       true,
       "2026-03-09"},
      {"the week's plan is rewritten; a done lesson stays, and what would crowd it gives way",
       &with_plan,
       {lesson(1, "英语", "18:00", "18:45"), lesson(1, "数学", "18:30", "19:00"),
        lesson(1, "数学", "18:48", "19:18"), lesson(1, "数学", "18:50", "19:20", 2, "c-ma"),
        lesson(2, "英语", "18:00", "18:45", 9, "c-en")},
       "p1",
       {"create course n1 数学 2 market", "create lesson " + written("p1", 3) + " n1 2 2026-03-02",
        "create lesson " + written("p1", 4) + " c-en 9 2026-03-03", "remove lesson l-open"},
       3,
       false},
      {"the same share written again writes its lessons as the same rows, but not over a done one",
       &written_before,
       {lesson(2, "英语", "18:00", "18:45"), lesson(3, "英语", "18:00", "18:45")},
       "p1",
       {"create lesson " + written("p1", 0) + " c-en 5 2026-03-03",
        "create lesson n1 c-en 5 2026-03-04"},
       3,
       false},
      {"lessons that overlap each other are refused with the conflicts",
       &with_plan,
       {lesson(3, "英语", "18:00", "18:45"), lesson(3, "钢琴", "18:30", "19:00")},
       "",
       {},
       0,
       true,
       monday,
       "课程时间冲突或与相邻课程间隔不足 5 分钟",
       0,
       "SCHEDULE_CONFLICT"},
      {"a lesson that ends before it starts is refused",
       &with_plan,
       {lesson(3, "英语", "19:00", "18:00")},
       "",
       {},
       0,
       true,
       monday,
       "英语：结束时间必须晚于开始时间（不支持跨午夜）",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter restarts for each case, so new ids run n1, n2 in the order the writer asks for
    // them, shared by courses, links and lessons.
    int next = 0;
    const auto write = weeks::replace_week(*c.rows, "k1", monday, c.today, c.lessons, "market",
                                           "s1", [&] { return "n" + std::to_string(++next); });
    // A refusal is invalid input with a message, a subcode and a named code: the overlap case
    // names SCHEDULE_CONFLICT with subcode 0, the reversed times give subcode 10 and no name.
    if (!c.refusal.empty()) {
      ASSERT_FALSE(write.ok());
      EXPECT_EQ(write.failure().kind, FailureKind::invalid_input);
      EXPECT_EQ(write.failure().message, c.refusal);
      EXPECT_EQ(write.failure().subcode, c.subcode);
      EXPECT_EQ(write.failure().named_code, c.named_code);
      continue;
    }
    ASSERT_TRUE(write.ok()) << write.failure().message;
    EXPECT_EQ(write->plan_id, c.plan_id);
    std::vector<std::string> operations;
    for (const sync::Operation& op : write->operations) operations.push_back(shorthand(op));
    EXPECT_EQ(operations, c.operations);
    // `whole` tells whether the week holds only the source's lessons from its first day; it is
    // false once a done lesson is kept.
    EXPECT_EQ(write->lessons.size(), c.week_lessons);
    EXPECT_EQ(write->whole, c.whole);
  }
}

TEST(Planners, CrownsDue) {
  // Thursday 2026-03-12: the day crowns of 03-05 to 03-11, the week crowns of the weeks of 02-23
  // and 03-02, the month crown of February.
  const std::string today = "2026-03-12";
  // Each child k<n> has its name equal to its id and one active plan dated 2026-03-09.
  auto family_of = [](int children) {
    family::FamilyRows rows;
    for (int c = 0; c < children; ++c) {
      const std::string child = "k" + std::to_string(c + 1);
      rows.children.push_back({child, child, std::nullopt});
      rows.plans.push_back({"p" + child, child, "2026-03-09", "active"});
    }
    return rows;
  };
  // `done` of `planned` lessons of the child on the date.
  auto lessons = [](family::FamilyRows& rows, const std::string& child, const std::string& date,
                    int planned, int done) {
    for (int i = 0; i < planned; ++i) {
      family::Lesson lesson;
      lesson.id = child + date + std::to_string(i);
      lesson.week_plan_id = "p" + child;
      lesson.child_id = child;
      lesson.lesson_date = date;
      rows.lessons.push_back(lesson);
      if (i < done) rows.completions.push_back({"c" + lesson.id, lesson.id, date + "T10:00:00Z"});
    }
  };
  family::FamilyRows alone = family_of(1);
  // 4 of 5 is 80 %, the default target the test relies on.
  lessons(alone, "k1", "2026-03-10", 5, 4);  // 80 %: reaches the default target
  lessons(alone, "k1", "2026-03-11", 5, 3);  // 60 %: does not
  lessons(alone, "k1", "2026-03-12", 1, 1);  // today: not settled yet
  // Ticked only the day after: the day's crown was not won by it.
  lessons(alone, "k1", "2026-03-09", 1, 1);
  // Moves the completion just added for 03-09 to the next morning, so it no longer falls on its
  // lesson's day.
  alone.completions.back().completed_at = "2026-03-10T08:00:00Z";
  family::FamilyRows two = family_of(2);
  lessons(two, "k1", "2026-03-10", 4, 1);  // 25 %
  // With two children the better rate wins the day, here 1 of 2 against 1 of 4, even below the
  // target.
  lessons(two, "k2", "2026-03-10", 2, 1);  // 50 %: the first of the day, whatever the target
  lessons(two, "k1", "2026-03-11", 3, 0);  // nobody did anything: no crown
  // The week pays nothing and the day pays 7, which the third case expects to see on the day
  // crown.
  family::CrownSettings no_week;
  no_week.week_points = 0;
  no_week.day_points = 7;

  struct Case {
    std::string name;
    const family::FamilyRows* rows;
    family::CrownSettings settings;
    std::vector<std::string> crowns;  // "<period> <date> <child> <points>"
  };
  // With default settings a day crown pays 5 points, as the first two cases expect.
  const Case cases[] = {
      {"a single child wears it by reaching the rate", &alone, {}, {"day 2026-03-10 k1 5"}},
      {"with several children the first of the period wears it", &two, {}, {"day 2026-03-10 k2 5"}},
      {"the settings' points; a period that pays 0 gives no crown",
       &alone,
       no_week,
       {"day 2026-03-10 k1 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> crowns;
    for (const family::Crown& crown : family::crowns_due(*c.rows, c.settings, today))
      crowns.push_back(crown.period + " " + crown.crown_date + " " + crown.child_id + " " +
                       std::to_string(crown.points));
    // The week of 03-09 is the current one and February had no lessons: days only.
    EXPECT_EQ(crowns, c.crowns);
  }

  // The week and the month once they have ended, from the settings row.
  family::FamilyRows later = alone;
  // The settings row is read from JSON text; keys it omits keep their defaults.
  const family::CrownSettings strict =
      family::crown_settings_of(R"({"crown_target_rate": 60, "crown_month_points": 20})");
  std::vector<std::string> crowns;
  // On 2026-04-01 March is over: its lessons are 5 + 5 + 1 + 1 = 12 and its completions 4 + 3 + 1
  // + 1 = 9, including the one ticked a day late, and 75 % reaches the target of 60; the expected
  // list holds only the month crown at its 20 points.
  for (const family::Crown& crown : family::crowns_due(later, strict, "2026-04-01"))
    crowns.push_back(crown.period + " " + crown.crown_date + " " + std::to_string(crown.points) +
                     " " + std::to_string(crown.completed) + "/" + std::to_string(crown.planned));
  EXPECT_EQ(crowns, (std::vector<std::string>{"month 2026-03-01 20 9/12"}));
  // Text that is not JSON gives default settings, with the target of 80.
  EXPECT_EQ(family::crown_settings_of("not json").target_rate, 80);
}

namespace {

// Every figure a child's export writes, as text: the range's totals and tallies, its lessons in
// order, and the settled weeks that start within it.
std::string export_figures(const family::FamilyRows& rows, const exports::StatsRequest& request) {
  // Writes every figure on its own line in a fixed order, so two row sets give equal text only
  // when all their figures match.
  std::ostringstream out;
  const family::RangeStats stats =
      family::range_stats(rows, request.child_id, request.from, request.to);
  out << stats.planned << ' ' << stats.completed << ' ' << stats.rate << ' '
      << stats.planned_minutes << ' ' << stats.completed_minutes << '\n';
  for (const auto& c : stats.by_course)
    out << c.course_name << ' ' << c.planned << ' ' << c.completed << ' ' << c.points << '\n';
  for (const auto& c : stats.by_category)
    out << c.category_name << ' ' << c.planned << ' ' << c.completed << '\n';
  // Each lesson in range comes with whether it counts as done.
  for (const auto& [lesson, done] :
       family::lessons_in_range(rows, request.child_id, request.from, request.to))
    out << lesson->id << ' ' << done << '\n';
  for (const family::Achievement& a :
       family::weekly_settlements(rows, request.child_id, request.today)) {
    // Only settled weeks that start inside the range are written, as an export holds them.
    if (a.week_start_date >= request.from && a.week_start_date <= request.to)
      out << a.week_start_date << ' ' << a.planned << ' ' << a.completed << ' ' << a.rate << ' '
          << a.points_change << '\n';
  }
  return out.str();
}

}  // namespace

// The export reads only the lessons its scope keeps and their completions; over random families
// (plans of either child, lessons dated off their week, plans that are not active, completions of
// lessons of the other child) every figure is the one read from all the rows.
TEST(Planners, ExportScopeKeepsEveryFigureOfTheExport) {
  // A fixed seed makes the 300 random families the same on every run.
  std::mt19937 random(38);
  // Draws a number in 0 to n - 1; n must be positive, since a zero modulus is undefined.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // A date `first` to `first + spread - 1` days after 2026-10-05.
  const auto day = [&](int first, int spread) {
    return calendar::add_days("2026-10-05", first + pick(spread));
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    family::FamilyRows all;
    all.children = {{"a", "甲", std::nullopt}, {"b", "乙", std::nullopt}};
    all.courses = {{"c1", "数学", std::string("k1")}, {"c2", "语文", std::nullopt}};
    all.categories = {{"k1", "学科"}};
    const int plans = 1 + pick(8);
    // Two thirds of the plans belong to child a and four fifths are active; each starts a whole
    // number of weeks after 2026-10-05.
    for (int i = 0; i < plans; ++i)
      all.plans.push_back({"p" + std::to_string(i), pick(3) ? "a" : "b",
                           calendar::add_days("2026-10-05", 7 * pick(8)),
                           pick(5) ? "active" : "draft"});
    const int lessons = pick(40);
    for (int i = 0; i < lessons; ++i) {
      family::Lesson lesson;
      lesson.id = "l" + std::to_string(100 + i);
      // The draw runs up to `plans`, so some lessons name a plan id that does not exist.
      lesson.week_plan_id = "p" + std::to_string(pick(plans + 1));
      lesson.child_id = pick(4) ? "a" : "b";
      // Lesson dates are drawn apart from their plan's week, so many lie outside it.
      lesson.lesson_date = day(0, 60);
      lesson.course_id = pick(2) ? "c1" : "c2";
      lesson.course_name = *lesson.course_id == "c1" ? "数学" : "语文";
      lesson.duration_minutes = 5 + pick(60);
      lesson.points = pick(10);
      all.lessons.push_back(lesson);
    }
    // The `lessons > 0` guard keeps `pick(lessons)` from taking a zero modulus; completions may
    // name any lesson, of either child, more than once.
    for (int i = 0, n = pick(30); i < n && lessons > 0; ++i)
      all.completions.push_back(
          {"d" + std::to_string(100 + i), "l" + std::to_string(100 + pick(lessons)), "x"});
    // The range starts within 50 days of 2026-10-05 and spans up to 29 more days.
    const std::string from = day(0, 50), to = calendar::add_days(from, pick(30));
    // The request is for child a over a custom range, with a today drawn from 20 to 69 days after
    // 2026-10-05.
    const exports::StatsRequest request{"a", "custom", from, to, day(20, 50)};

    // As the export reads them: the lessons of the child's plans that the scope keeps, in id
    // order, and the completions of those.
    const exports::ExportScope scope(all, request);
    // The copy keeps children, courses, categories and plans, and only the lessons and completions
    // are refilled below.
    family::FamilyRows read = all;
    read.lessons.clear();
    read.completions.clear();
    std::set<std::string> kept;
    for (const family::Lesson& lesson : all.lessons) {
      // A lesson is read when its plan is one of the scope's plans and the scope keeps the lesson
      // itself.
      if (scope.plans().contains(lesson.week_plan_id) && scope.keeps(lesson)) {
        read.lessons.push_back(lesson);
        kept.insert(lesson.id);
      }
    }
    // Only completions of kept lessons are read, matching what the export reads.
    for (const family::Completion& done : all.completions)
      if (kept.contains(done.lesson_id)) read.completions.push_back(done);
    // The figures from the reduced rows must equal those from all the rows.
    EXPECT_EQ(export_figures(read, request), export_figures(all, request));
  }
}
