// GET /reminders of the real server on loopback, in the UTC family zone: the account's synced
// plans, completions and preference leads give tomorrow's reminders; other accounts see none.
#include <gtest/gtest.h>

#include <ctime>

#include "api_client.hpp"
#include "server_process.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// Formats an instant as its UTC calendar date, e.g. "2025-03-10". The 16-byte buffer holds the ten
// characters plus the terminator. Using gmtime_r rather than local time keeps the date in line
// with the server's UTC family zone.
std::string utc_date(std::time_t at) {
  std::tm day{};
  gmtime_r(&at, &day);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &day);
  return out;
}

// std::tm counts Sunday as 0. Mapping it to 7 gives Monday 1 through Sunday 7, the numbering the
// lesson payload's week_day field uses.
int iso_week_day(std::time_t at) {
  std::tm day{};
  gmtime_r(&at, &day);
  return day.tm_wday == 0 ? 7 : day.tm_wday;
}

// Wraps a payload as a create operation for /sync/push. The entity id is taken from the payload's
// own "id", and base_revision is null because the entity is new.
json op(const std::string& type, const json& payload) {
  // The static counter is shared by every call in the process, so each op_id is distinct,
  // including across the two op lists built in one test.
  static int next = 0;
  return {{"op_id", "op-" + std::to_string(++next)},
          {"entity_type", type},
          {"entity_id", payload["id"]},
          {"action", "create"},
          {"payload", payload},
          {"base_revision", nullptr},
          {"client_ts", "2025-03-05T00:30:00.000Z"}};
}

TEST(RemindersHttp, TomorrowsOpenLessonsWithTheAccountsLeads) {
  ServerOptions options;
  // With the family zone set to UTC, lesson times turn into instants ending in +00:00, which the
  // expected strings below rely on.
  options.args = {"--time-zone", "UTC"};
  ServerProcess server(options);
  Account family = register_account(server, "remindfamily");
  Account other = register_account(server, "otherfamily", "device-2");

  // A lesson at 09:00 on tomorrow's UTC date is always in the future, and so is its 08:45
  // reminder, whatever hour the test runs. That is why both expected states are "pending".
  const std::time_t tomorrow = std::time(nullptr) + 86400;
  const std::string date = utc_date(tomorrow);
  const int week_day = iso_week_day(tomorrow);
  // Steps back to the Monday of tomorrow's week. For example, if tomorrow is a Wednesday (3), it
  // goes back two days, so the plan covers tomorrow.
  const std::string monday = utc_date(tomorrow - (week_day - 1) * 86400);
  auto lesson = [&](const std::string& id, const std::string& start, const std::string& end) {
    return op("lesson", {{"id", id},
                         {"week_plan_id", "plan-1"},
                         {"child_id", "kid-1"},
                         {"lesson_date", date},
                         {"week_day", week_day},
                         {"course_name", "钢琴"},
                         {"start_time", start},
                         {"end_time", end},
                         {"duration_minutes", 30},
                         {"points", 2}});
  };
  // Operations are listed so each row follows the rows it refers to: child, plan, the two lessons,
  // the completion of lesson-2, and then the preference with leads 15 and 5.
  json body = {
      {"device_id", "device-1"},
      {"operations",
       {op("child", {{"id", "kid-1"}, {"name", "小明"}, {"status", "active"}}),
        op("week_plan", {{"id", "plan-1"},
                         {"child_id", "kid-1"},
                         {"week_start_date", monday},
                         {"status", "active"}}),
        lesson("lesson-1", "09:00", "09:30"), lesson("lesson-2", "18:00", "18:30"),
        op("lesson_completion",
           {{"id", "done-1"}, {"lesson_id", "lesson-2"}, {"completed_at", date + "T18:20:00"}}),
        op("user_pref", {{"id", "local"}, {"remind_leads_minutes", {15, 5}}})}}};
  // The push must succeed first, or /reminders would have nothing of this account's to plan from.
  Answer pushed = call(server, "POST", "/sync/push", family.access_token, &body);
  ASSERT_EQ(pushed.status, 200) << pushed.text;

  Answer answer = call(server, "GET", "/reminders", family.access_token);
  ASSERT_EQ(answer.status, 200) << answer.text;
  // The answer can also hold later dates that inherit this plan, so only tomorrow's rows are
  // compared.
  std::vector<json> tomorrows;
  for (const json& r : answer.body["data"])
    if (r["lesson_date"] == date) tomorrows.push_back(r);
  // The done lesson has none; the open one has one per lead, the earliest first.
  ASSERT_EQ(tomorrows.size(), 2u) << answer.text;
  // A key is lesson id, date and lead in minutes. A 15-minute lead gives 09:00 − 15 = 08:45, and a
  // 5-minute lead gives 08:55.
  EXPECT_EQ(tomorrows[0]["notification_key"], "lesson-1:" + date + ":15");
  EXPECT_EQ(tomorrows[0]["remind_at"], date + "T08:45:00+00:00");
  EXPECT_EQ(tomorrows[0]["start_at"], date + "T09:00:00+00:00");
  EXPECT_EQ(tomorrows[0]["state"], "pending");
  EXPECT_EQ(tomorrows[0]["start_time"], "09:00");
  EXPECT_EQ(tomorrows[0]["child_id"], "kid-1");
  EXPECT_EQ(tomorrows[0]["child_name"], "小明");
  EXPECT_EQ(tomorrows[0]["course_name"], "钢琴");
  EXPECT_EQ(tomorrows[0]["lesson_id"], "lesson-1");
  EXPECT_EQ(tomorrows[1]["remind_at"], date + "T08:55:00+00:00");

  // The second account pushed nothing, so it gets an empty array rather than the first family's
  // reminders.
  Answer others = call(server, "GET", "/reminders", other.access_token);
  ASSERT_EQ(others.status, 200);
  EXPECT_EQ(others.body["data"], json::array());
  // An empty token is refused before any planning takes place.
  EXPECT_EQ(call(server, "GET", "/reminders", "").status, 401);
}

}  // namespace
