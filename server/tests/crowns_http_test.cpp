// Crowns settled by the real server: after a family's push, the crowns of the periods that ended
// are paid as crown_bonus rows of the points ledger, which reach every device through the change
// feed; settled again, by the same server or by a second one on the same database, each stays one
// row.
#include <gtest/gtest.h>

#include <chrono>

#include "api_client.hpp"
#include "core/calendar.hpp"
#include "family/row_ids.hpp"
#include "push_ops.hpp"
#include "server_process.hpp"

using namespace tarnoveli::test;
using nlohmann::json;
namespace calendar = tarnoveli::server::calendar;
namespace family = tarnoveli::server::family;

namespace {

PushOps op("crown-op-");

// The family's date (Asia/Shanghai, the servers' zone, without summer time) `days` from today.
std::string family_date(int days) {
  const auto now = std::chrono::system_clock::now() + std::chrono::hours(8);
  const auto day = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(days);
  return calendar::date_of_day_number(day.time_since_epoch().count());
}

std::map<std::string, json> day_crowns(ServerProcess& server, const Account& account,
                                       const std::string& date) {
  std::map<std::string, json> crowns;
  for (const auto& [id, row] : rows_of(server, account, "points_ledger")) {
    if (row.value("entry_type", "") == "crown_bonus" &&
        row.value("source_id", "").rfind("crown:day:" + date + ":", 0) == 0)
      crowns[id] = row;
  }
  return crowns;
}

}  // namespace

TEST(CrownsHttp, AnEndedDaysCrownIsPaidOnceThroughTheFeed) {
  const std::string database = ServerProcess::fresh_database_url();
  ServerProcess first({.database_url = database});
  ServerProcess second({.database_url = database});
  Account parent = register_account(first, "crownparent");
  const std::string yesterday = family_date(-1);
  const std::string monday = calendar::monday_of(yesterday);
  // A single child that did its one lesson yesterday: 100 % reaches the default target of 80 %.
  push(first, parent,
       {op("child", "kid", {{"name", "小米"}}),
        op("week_plan", "plan",
           {{"child_id", "kid"}, {"week_start_date", monday}, {"status", "active"}}),
        op("lesson", "lesson",
           {{"week_plan_id", "plan"},
            {"child_id", "kid"},
            {"lesson_date", yesterday},
            {"week_day", calendar::weekday(yesterday)},
            {"duration_minutes", 45},
            {"points", 3},
            {"course_id", nullptr},
            {"course_name", "数学"},
            {"start_time", "19:00"},
            {"end_time", "19:45"}}),
        op("lesson_completion", "done",
           {{"lesson_id", "lesson"},
            {"completed_at", yesterday + "T11:00:00.000Z"},
            {"source", "manual"}})});

  auto crowns = day_crowns(first, parent, yesterday);
  ASSERT_EQ(crowns.size(), 1u);
  const auto& [id, row] = *crowns.begin();
  EXPECT_EQ(id, family::derived_id("crown_bonus", {"kid", "day", yesterday}));
  EXPECT_EQ(row["child_id"], "kid");
  EXPECT_EQ(row["delta"], 5);  // the settings' default for a day
  EXPECT_EQ(row["source_table"], "crown");

  // Another push, here and through a second server on the same database: still one crown.
  push(first, parent, {op("course", "c1", {{"name", "英语"}, {"status", "active"}})});
  push(second, parent, {op("course", "c2", {{"name", "钢琴"}, {"status", "active"}})});
  EXPECT_EQ(day_crowns(second, parent, yesterday).size(), 1u);
  if (family_date(-1) != yesterday) GTEST_SKIP() << "the day turned meanwhile";
}
