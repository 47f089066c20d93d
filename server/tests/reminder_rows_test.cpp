// The reminder list read from only the rows its weeks can depend on equals the list read from the
// whole account, over seeded random histories pushed to the real server (SQLite and PostgreSQL):
// plans of every age, some not on a Monday or not active, lessons and completions pointing at
// plans and lessons that exist, do not, or are named by a number; lessons with a NUL in a text;
// deleted rows; and "now" on week and day edges in zones from UTC-12 to UTC+14.
#include <gtest/gtest.h>

#include <random>

#include "api_client.hpp"
#include "core/calendar.hpp"
#include "reminders/reminder_plan.hpp"
#include "reminders/reminder_store.hpp"
#include "server_process.hpp"
#include "store/database.hpp"
#include "sync/sync_store.hpp"

using namespace tarnoveli::test;
namespace server = tarnoveli::server;
namespace family = tarnoveli::server::family;
namespace calendar = tarnoveli::server::calendar;
namespace reminders = tarnoveli::server::reminders;
using nlohmann::json;

namespace {

constexpr std::int64_t day_ms = 86'400'000;
const long first_day = *calendar::day_number("2026-01-05");  // a Monday

// Local time at a fixed offset from UTC.
reminders::FamilyTime zone(int offset_minutes) {
  const std::int64_t offset = std::int64_t{offset_minutes} * 60'000;
  return {
      [offset](std::int64_t ms) {
        const std::int64_t local = ms + offset;
        return calendar::date_of_day_number(
            static_cast<long>((local - ((local % day_ms) + day_ms) % day_ms) / day_ms));
      },
      [offset](const std::string& date, const std::string& time) -> std::optional<std::int64_t> {
        const auto day = calendar::day_number(date);
        if (!day || time.size() < 5 || time[2] != ':') return std::nullopt;
        return *day * day_ms + std::int64_t(calendar::hhmm_to_minutes(time) * 60'000) - offset;
      }};
}

class History {
 public:
  explicit History(unsigned seed) : random_(seed) {}

  // Operations for a family of a few children over about a year of weeks.
  json operations() {
    json ops = json::array();
    const int children = pick(1, 3);
    for (int c = 0; c < children; ++c) {
      child_ids_.push_back("kid-" + std::to_string(c));
      ops.push_back(op("child", {{"id", child_ids_.back()}, {"name", "宝贝" + std::to_string(c)}}));
    }
    const int plans = pick(0, 40);
    for (int p = 0; p < plans; ++p) {
      // Some ids are numbers' texts; some hold what JSON and SQL quote.
      const std::string id = p % 7 == 3   ? std::to_string(900 + p)
                             : p % 7 == 5 ? "计划 \"" + std::to_string(p) + "\" \\ '"
                                          : "plan-" + std::to_string(p);
      plan_ids_.push_back(id);
      json start =
          calendar::date_of_day_number(first_day + 7 * pick(0, 52) + (chance(10) ? pick(1, 6) : 0));
      if (chance(4)) start = chance(2) ? json("") : json("2026-13-40");
      ops.push_back(op("week_plan", {{"id", id},
                                     {"child_id", chance(12) ? "kid-9" : any(child_ids_)},
                                     {"week_start_date", start},
                                     {"status", chance(8) ? "archived" : "active"}}));
      for (int l = pick(0, 6); l > 0; --l) ops.push_back(lesson(id, start));
    }
    for (int l = pick(0, 5); l > 0; --l) ops.push_back(lesson("plan-missing", ""));
    for (std::size_t i = 0; i < lesson_ids_.size(); ++i) {
      if (!chance(2)) continue;
      const std::string& lesson_id = lesson_ids_[i];
      json named = lesson_id;
      if (lesson_id.find_first_not_of("0123456789") == std::string::npos && chance(2))
        named = std::stoi(lesson_id);  // the rules read a number as its text
      ops.push_back(op("lesson_completion", {{"id", "done-" + std::to_string(i)},
                                             {"lesson_id", named},
                                             {"completed_at", "2026-06-01T10:00:00"}}));
    }
    if (chance(2))
      ops.push_back(op("user_pref", {{"id", "local"}, {"remind_leads_minutes", {5, 0}}}));
    // Some rows deleted again.
    const std::size_t written = ops.size();
    for (std::size_t i = 0; i < written; ++i) {
      if (!chance(15)) continue;
      json gone = ops[i];
      gone["op_id"] = "op-" + std::to_string(++next_op_);
      gone["action"] = "delete";
      ops.push_back(gone);
    }
    return ops;
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int one_in) { return pick(1, one_in) == 1; }

 private:
  const std::string& any(const std::vector<std::string>& list) {
    return list[static_cast<std::size_t>(pick(0, static_cast<int>(list.size()) - 1))];
  }

  json lesson(const std::string& plan_id, const json& plan_start) {
    const std::string id = chance(5)   ? std::to_string(500 + lesson_ids_.size())
                           : chance(5) ? "课 \\\"" + std::to_string(lesson_ids_.size())
                                       : "lesson-" + std::to_string(lesson_ids_.size());
    lesson_ids_.push_back(id);
    const int week_day = pick(1, 7);
    const std::string monday =
        plan_start.is_string() && calendar::day_number(plan_start.get<std::string>())
            ? plan_start.get<std::string>()
            : calendar::date_of_day_number(first_day + 7 * pick(0, 52));
    const int hour = pick(0, 23);
    const std::string start =
        (hour < 10 ? "0" : "") + std::to_string(hour) + ":" + (chance(2) ? "00" : "30");
    json plan = plan_id;
    if (plan_id.find_first_not_of("0123456789") == std::string::npos && chance(2))
      plan = std::stoi(plan_id);
    json payload = {{"id", id},
                    {"week_plan_id", plan},
                    {"child_id", child_ids_.front()},
                    {"lesson_date", calendar::add_days(monday, week_day - 1)},
                    {"week_day", week_day},
                    {"course_name", "课程" + std::to_string(pick(1, 4))},
                    {"start_time", start},
                    {"end_time", start.substr(0, 3) + "45"},
                    {"duration_minutes", 15},
                    {"points", 1}};
    // A text holding a NUL, which PostgreSQL's own JSON types cannot read.
    if (chance(6)) payload["note"] = std::string("备注\0后半", 13);
    return op("lesson", payload);
  }

  json op(const std::string& type, const json& payload) {
    return {{"op_id", "op-" + std::to_string(++next_op_)},
            {"entity_type", type},
            {"entity_id", payload["id"]},
            {"action", "create"},
            {"payload", payload},
            {"base_revision", nullptr},
            {"client_ts", "2026-06-01T00:00:00.000Z"}};
  }

  std::mt19937 random_;
  int next_op_ = 0;
  std::vector<std::string> child_ids_, plan_ids_, lesson_ids_;
};

json listed(const std::vector<reminders::Reminder>& list) {
  json out = json::array();
  for (const reminders::Reminder& r : list)
    out.push_back({r.notification_key, r.state, r.lesson_date, r.start_time, r.remind_at_ms,
                   r.lesson_id, r.child_id, r.child_name, r.course_name});
  return out;
}

// The list as read from every live row of the account.
std::vector<reminders::Reminder> from_whole_account(soci::session& sql, const std::string& account,
                                                    std::int64_t now_ms,
                                                    const reminders::FamilyTime& time) {
  const std::vector<server::sync::FeedRow> live = server::sync::live_rows(sql, account);
  std::vector<family::StoredRow> views;
  std::optional<server::Json> preferences;
  for (const auto& row : live) {
    views.push_back({row.entity_type, row.entity_id, row.payload});
    if (row.entity_type == "user_pref") preferences = server::Json::parse(row.payload);
  }
  return reminders::plan_reminders(family::family_rows(views),
                                   reminders::reminder_leads(preferences ? &*preferences : nullptr),
                                   now_ms, time);
}

TEST(ReminderRows, TheWindowsRowsListWhatTheWholeAccountLists) {
  ServerOptions options;
  options.database_url = ServerProcess::fresh_database_url();
  ServerProcess process(options);
  auto opened = server::store::Database::open(process.database_url(), 1);
  ASSERT_TRUE(opened.ok()) << opened.failure().message;
  server::store::Database& db = *opened.value();

  int compared = 0, nonempty = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    Account family_account = register_account(process, "family" + std::to_string(seed),
                                              "device-" + std::to_string(seed));
    History history(seed);
    const json ops = history.operations();
    for (std::size_t i = 0; i < ops.size(); i += 200) {
      json body = {
          {"device_id", "device-" + std::to_string(seed)},
          {"operations",
           json(std::vector<json>(ops.begin() + i, ops.begin() + std::min(ops.size(), i + 200)))}};
      Answer pushed = call(process, "POST", "/sync/push", family_account.access_token, &body);
      ASSERT_EQ(pushed.status, 200) << pushed.text;
    }
    for (int turn = 0; turn < 10; ++turn) {
      // A local day in or around the history, at a week's or day's edge or anywhere in it.
      const int offset = std::vector<int>{0, 480, -720, 840, -210}[history.pick(0, 4)];
      const long day = first_day + history.pick(-14, 7 * 54);
      const std::int64_t minute =
          std::vector<std::int64_t>{0, 1439, 1440 - 1, history.pick(0, 1439)}[history.pick(0, 3)];
      const std::int64_t now_ms = day * day_ms + minute * 60'000 - std::int64_t{offset} * 60'000;
      const reminders::FamilyTime time = zone(offset);
      auto both = db.snapshot([&](soci::session& sql) -> server::Result<std::pair<json, json>> {
        const auto window =
            reminders::load_reminder_rows(sql, family_account.user_id, now_ms, time);
        return std::pair{
            listed(from_whole_account(sql, family_account.user_id, now_ms, time)),
            listed(reminders::plan_reminders(
                window.family,
                reminders::reminder_leads(window.preferences ? &*window.preferences : nullptr),
                now_ms, time))};
      });
      ASSERT_TRUE(both.ok()) << both.failure().message;
      EXPECT_EQ(both->first, both->second)
          << "seed " << seed << ", now " << now_ms << ", offset " << offset;
      ++compared;
      if (!both->first.empty()) ++nonempty;
    }
  }
  // The histories must reach the window often enough for the comparison to mean something.
  EXPECT_GT(nonempty, compared / 4);
}

}  // namespace
