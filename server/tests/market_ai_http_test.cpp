// The market, competitions and AI scheduling against the real server with two families: what the
// server writes into a week lands in bootstrap and passes the family week checks, ids of another
// family answer as missing, and the leaderboard shows pseudonyms only.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "api_client.hpp"
#include "core/calendar.hpp"
#include "family/row_ids.hpp"
#include "family/week_rules.hpp"
#include "push_ops.hpp"
#include "server_process.hpp"

using namespace tarnoveli::test;
using nlohmann::json;
namespace family = tarnoveli::server::family;
namespace calendar = tarnoveli::server::calendar;

namespace {

// One builder serves every test here. It is called as op(table, row id, fields), with "update" as
// a fourth argument for a change to an existing row.
PushOps op("op-");

// The lessons of one plan as the week checks read them.
std::vector<family::LessonInput> plan_lessons(const std::map<std::string, json>& lessons,
                                              const std::string& plan_id) {
  // Keeps only the rows of plan_id, in the map's row-id order. The first field stays empty. A null
  // course_id becomes an empty optional, and numbers are read as double.
  std::vector<family::LessonInput> out;
  for (const auto& [id, l] : lessons) {
    if (l["week_plan_id"] != plan_id) continue;
    std::optional<std::string> course;
    if (l["course_id"].is_string()) course = l["course_id"].get<std::string>();
    out.push_back({std::nullopt, course, l["course_name"], l["week_day"].get<double>(),
                   l["start_time"], l["end_time"], l["duration_minutes"].get<double>(),
                   l["points"].get<double>()});
  }
  return out;
}

// The course library's row ids are the only course ids the check accepts. It is passed an empty
// second argument, and any refusal's message is printed with the failure.
void expect_week_passes_checks(const std::vector<family::LessonInput>& lessons,
                               const std::map<std::string, json>& courses,
                               const std::string& monday) {
  std::set<std::string> course_ids;
  for (const auto& [id, course] : courses) course_ids.insert(id);
  auto refusal = family::check_week(lessons, {}, course_ids, monday);
  EXPECT_FALSE(refusal.has_value()) << (refusal ? refusal->message : "");
}

// The shared request with a day off and a note the reader must take apart.
json ai_request_with_day_off(const std::string& child_id, json courses) {
  // The test below asserts that 2037-11-04 is a Wednesday. Of the note's three parts, only the
  // last is expected back as ignored.
  json body = tarnoveli::test::ai_request(child_id, std::move(courses));
  body["unavailable_dates"] = json::array({"2037-11-04"});
  body["note"] = "数学优先，周六没空，多喝水";
  return body;
}

class MarketAiHttp : public ::testing::Test {};

}  // namespace

// With --ai-daily-runs=3 the parent has three runs. The first draft and the impossible form use
// two of them, which the quota check further down relies on.
TEST_F(MarketAiHttp, AiJobDraftsAppliesTheWeekAndCountsTheQuota) {
  ServerProcess server({{"--ai-daily-runs=3"}});
  Account parent = register_account(server, "aiparent");
  Account stranger = register_account(server, "aistranger", "device-2");
  push_accepted(
      server, parent,
      {op("child", "kid-1", {{"name", "小明"}}),
       op("course", "math", {{"name", "数学"}, {"default_points", 7}, {"status", "active"}})});

  // One course is tied to the library's "math" and one has no course_id. The two weekly counts,
  // 3+2, make the five lessons expected in the draft.
  const json courses = {
      {{"course_id", "math"},
       {"name", "数学"},
       {"weekly_count", 3},
       {"duration_minutes", 45},
       {"priority", 2}},
      {{"name", "英语"}, {"weekly_count", 2}, {"duration_minutes", 30}, {"priority", 4}}};
  json body = ai_request_with_day_off("kid-1", courses);
  Answer created = call(server, "POST", "/ai/schedule-jobs", parent.access_token, &body);
  ASSERT_EQ(created.status, 200) << created.text;
  const json job = created.body["data"];
  EXPECT_EQ(job["status"], "ready");
  EXPECT_EQ(job["explain"]["ignored_notes"], json::array({"多喝水"}));
  const json& draft = job["explain"]["lessons"];
  ASSERT_EQ(draft.size(), 5u);
  for (const json& lesson : draft) {
    // week_day counts from Monday as 1, so 3 is the Wednesday day off and 6 is Saturday.
    EXPECT_NE(lesson["week_day"], 3) << "2037-11-04 is a Wednesday and unavailable";
    EXPECT_NE(lesson["week_day"], 6) << "the note keeps Saturday free";
  }

  // Another family can neither read, apply nor schedule for this family.
  const std::string id = job["id"];
  // A job of another family answers 404 as if it did not exist. Creating a job for kid-1 from the
  // stranger's account is answered the same way.
  EXPECT_EQ(call(server, "GET", "/ai/schedule-jobs/" + id, stranger.access_token).status, 404);
  EXPECT_EQ(
      call(server, "POST", "/ai/schedule-jobs/" + id + "/apply", stranger.access_token).status,
      404);
  EXPECT_EQ(call(server, "POST", "/ai/schedule-jobs", stranger.access_token, &body).status, 404);

  Answer applied = call(server, "POST", "/ai/schedule-jobs/" + id + "/apply", parent.access_token);
  ASSERT_EQ(applied.status, 200) << applied.text;
  EXPECT_EQ(
      call(server, "GET", "/ai/schedule-jobs/" + id, parent.access_token).body["data"]["status"],
      "applied");
  // A second apply (a double click) answers the same week and writes nothing more.
  Answer again = call(server, "POST", "/ai/schedule-jobs/" + id + "/apply", parent.access_token);
  EXPECT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(again.body["data"]["week_plan_id"], applied.body["data"]["week_plan_id"]);

  // The week arrives through bootstrap in the repository's shapes and passes its checks.
  const auto plans = rows_of(server, parent, "week_plan");
  // The parent has exactly one plan, the one the applied draft wrote.
  ASSERT_EQ(plans.size(), 1u);
  const auto& [plan_id, plan] = *plans.begin();
  EXPECT_EQ(plan,
            (json{{"child_id", "kid-1"}, {"week_start_date", "2037-11-02"}, {"status", "active"}}));
  // The ids a device's save or roll-forward of the week would write: the plan's from the child and
  // the week, each lesson's from the plan and its place in the draft.
  EXPECT_EQ(plan_id, family::week_plan_id_of("kid-1", "2037-11-02"));
  const auto lessons = rows_of(server, parent, "lesson");
  std::set<std::string> lesson_ids, derived;
  for (const auto& [lesson_id, l] : lessons) lesson_ids.insert(lesson_id);
  // The five lesson ids come from the plan id and the keys "ai:<job id>:0" to "ai:<job id>:4". The
  // set compare ignores order.
  for (int n = 0; n < 5; ++n)
    derived.insert(family::copied_lesson_id_of(plan_id, "ai:" + id + ":" + std::to_string(n)));
  EXPECT_EQ(lesson_ids, derived);
  const auto library = rows_of(server, parent, "course");
  const auto written = plan_lessons(lessons, plan_id);
  ASSERT_EQ(written.size(), 5u);
  expect_week_passes_checks(written, library, "2037-11-02");
  for (const auto& [lesson_id, l] : lessons) {
    const int day = l["week_day"];
    // The week starts Monday 2037-11-02, so day 1 gives "2037-11-02" and day 7 gives "2037-11-08".
    // Building the date by appending a single digit only works because this week stays within the
    // first nine days of the month.
    EXPECT_EQ(l["lesson_date"], "2037-11-0" + std::to_string(1 + day)) << l.dump();
    if (l["course_name"] == "数学") {
      EXPECT_EQ(l["course_id"], "math");
      EXPECT_EQ(l["points"], 7);  // the library's points
    } else {
      // The course without a library id was created by the job, so it carries 10 points and the
      // source "ai".
      EXPECT_EQ(l["points"], 10);  // a created course's
      EXPECT_EQ(library.at(l["course_id"])["source"], "ai");
    }
  }

  // An impossible form is answered with reasons, and still counts as a run.
  json impossible = ai_request_with_day_off(
      "kid-1",
      {{{"name", "书法"}, {"weekly_count", 1}, {"duration_minutes", 150}, {"priority", 3}}});
  Answer failed = call(server, "POST", "/ai/schedule-jobs", parent.access_token, &impossible);
  ASSERT_EQ(failed.status, 200) << failed.text;
  EXPECT_EQ(failed.body["data"]["status"], "failed");
  EXPECT_EQ(failed.body["data"]["error"]["code"], "UNSATISFIABLE");
  EXPECT_FALSE(failed.body["data"]["error"]["reasons"].empty());

  // Limit 3 minus the first draft and the failed one leaves 1. One more run uses it up, and the
  // next is refused as ai_quota_exceeded.
  EXPECT_EQ(call(server, "GET", "/ai/quota", parent.access_token).body["data"],
            (json{{"remaining", 1}, {"limit", 3}}));
  EXPECT_EQ(call(server, "POST", "/ai/schedule-jobs", parent.access_token, &body).status, 200);
  expect_refusal(call(server, "POST", "/ai/schedule-jobs", parent.access_token, &body),
                 "ai_quota_exceeded");
  EXPECT_EQ(call(server, "GET", "/ai/quota", parent.access_token).body["data"]["remaining"], 0);

  // An empty course list is expected to be answered 400 even after the quota is used up.
  json bad = ai_request_with_day_off("kid-1", json::array());
  EXPECT_EQ(call(server, "POST", "/ai/schedule-jobs", parent.access_token, &bad).status, 400);
  // A week already over is settled: it takes no draft.
  json past = body;
  // Moves the request to a week in 2026, which is already past. The 2037 day off, which lies
  // outside that week, is cleared as well.
  past["iso_year"] = 2026;
  past["unavailable_dates"] = json::array();
  Answer gone = call(server, "POST", "/ai/schedule-jobs", parent.access_token, &past);
  EXPECT_EQ(gone.status, 400) << gone.text;
  EXPECT_EQ(gone.body["message"], "这一周已经过去，不能再排课");
}

// Sets up the sharer's data with two links on one course, one https and one javascript:. Both
// lessons fall on Sunday 2026-11-08, so every day of the week comes before them.
TEST_F(MarketAiHttp, ShareUseCompeteAndLeave) {
  ServerProcess server;
  Account sharer = register_account(server, "sharer");
  Account user = register_account(server, "user", "device-2");
  push_accepted(
      server, sharer,
      {op("child", "a-kid", {{"name", "甲"}}),
       op("course", "a-math", {{"name", "数学"}, {"default_points", 5}, {"status", "active"}}),
       op("course_link", "a-link1",
          {{"course_id", "a-math"},
           {"kind", "web"},
           {"platform", "any"},
           {"title", "讲解"},
           {"url", "https://example.cn/math"},
           {"app_package", nullptr},
           {"bvid", nullptr}}),
       op("course_link", "a-link2",
          {{"course_id", "a-math"},
           {"kind", "web"},
           {"platform", "pc"},
           {"title", "坏链接"},
           {"url", "javascript:alert(1)"},
           {"app_package", nullptr},
           {"bvid", nullptr}}),
       op("week_plan", "a-plan",
          {{"child_id", "a-kid"}, {"week_start_date", "2026-11-02"}, {"status", "active"}}),
       // On Sunday, so that a use on any day of the week writes them.
       op("lesson", "a-l1",
          {{"week_plan_id", "a-plan"},
           {"child_id", "a-kid"},
           {"lesson_date", "2026-11-08"},
           {"week_day", 7},
           {"duration_minutes", 45},
           {"points", 5},
           {"course_id", "a-math"},
           {"course_name", "数学"},
           {"start_time", "19:00"},
           {"end_time", "19:45"}}),
       op("lesson", "a-l2",
          {{"week_plan_id", "a-plan"},
           {"child_id", "a-kid"},
           {"lesson_date", "2026-11-08"},
           {"week_day", 7},
           {"duration_minutes", 30},
           {"points", 8},
           {"course_id", nullptr},
           {"course_name", "阅读"},
           {"start_time", "20:00"},
           {"end_time", "20:30"}})});
  push_accepted(server, user, {op("child", "u-kid", {{"name", "乙"}})});

  // Sharing needs a plan the server already holds. An id never pushed is answered 404 with a
  // message to retry later.
  json unknown_plan = {{"title", "x"}, {"week_plan_id", "not-pushed-yet"}};
  Answer refused =
      call(server, "POST", "/schedule-market/shares", sharer.access_token, &unknown_plan);
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body["message"], "这份课表还没有同步到服务器，请稍后再试");
  // Another family's plan is unknown too.
  json foreign_plan = {{"title", "x"}, {"week_plan_id", "a-plan"}};
  EXPECT_EQ(
      call(server, "POST", "/schedule-market/shares", user.access_token, &foreign_plan).status,
      404);

  json share_body = {{"title", "甲的课表"},
                     {"description", "三年级"},
                     {"grade", "三年级"},
                     {"week_plan_id", "a-plan"}};
  Answer created =
      call(server, "POST", "/schedule-market/shares", sharer.access_token, &share_body);
  ASSERT_EQ(created.status, 200) << created.text;
  const std::string code = created.body["data"]["share_code"];
  const std::string share_id = created.body["data"]["id"];
  // Six characters from an alphabet that leaves out I, O, 0 and 1.
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);

  // Looking the code up in lower case and wrapped in encoded spaces still finds the share, so the
  // lookup must ignore case and surrounding blanks.
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  Answer found =
      call(server, "GET", "/schedule-market/shares/by-code/%20" + lower + "%20", user.access_token);
  ASSERT_EQ(found.status, 200) << found.text;
  EXPECT_EQ(found.body["data"]["id"], share_id);
  // Both lessons count, including the one without a course id.
  EXPECT_EQ(found.body["data"]["lesson_count"], 2);
  EXPECT_EQ(call(server, "GET", "/schedule-market/shares?limit=50", user.access_token)
                .body["data"]["items"][0]["share_code"],
            code);

  Answer detail = call(server, "GET", "/schedule-market/shares/" + share_id, user.access_token);
  const json& snapshot = detail.body["data"]["snapshot"]["lessons"];
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0]["course_name"], "数学");
  // Only the https link reaches the snapshot; the javascript: link is absent.
  EXPECT_EQ(snapshot[0]["course_links"], json::array({{{"kind", "web"},
                                                       {"platform", "any"},
                                                       {"title", "讲解"},
                                                       {"url", "https://example.cn/math"},
                                                       {"app_package", nullptr},
                                                       {"bvid", nullptr}}}));
  EXPECT_EQ(detail.body["data"]["liked"], false);

  // Liking twice leaves the count at 1 both times.
  for (int i = 0; i < 2; ++i) {
    Answer liked =
        call(server, "POST", "/schedule-market/shares/" + share_id + "/like", user.access_token);
    EXPECT_EQ(liked.body["data"]["like_count"], 1) << "one like per user";
  }

  json redeem_body = {{"share_code", code}};
  const std::string redemption =
      call(server, "POST", "/schedule-market/redeem", user.access_token, &redeem_body)
          .body["data"]["redemption_id"];
  // Redeeming the same code again returns the same redemption instead of making a new one.
  EXPECT_EQ(call(server, "POST", "/schedule-market/redeem", user.access_token, &redeem_body)
                .body["data"]["redemption_id"],
            redemption);

  // A redemption can only be linked by the user who redeemed it, and only into a child of that
  // user's family. Both the foreign child and the sharer's attempt answer 404.
  json into_foreign = {{"child_id", "a-kid"}, {"child_name", "甲"}, {"grade", nullptr}};
  EXPECT_EQ(call(server, "POST", "/schedule-market/redemptions/" + redemption + "/link-plan",
                 user.access_token, &into_foreign)
                .status,
            404);
  json into_own = {{"child_id", "u-kid"}, {"child_name", "乙"}, {"grade", nullptr}};
  EXPECT_EQ(call(server, "POST", "/schedule-market/redemptions/" + redemption + "/link-plan",
                 sharer.access_token, &into_own)
                .status,
            404)
      << "a redemption of another user";
  // Linking writes a week plan for u-kid. The answer gives its id and Monday, which the checks
  // below use.
  Answer linked = call(server, "POST", "/schedule-market/redemptions/" + redemption + "/link-plan",
                       user.access_token, &into_own);
  ASSERT_EQ(linked.status, 200) << linked.text;
  const std::string plan_id = linked.body["data"]["week_plan_id"];
  const std::string monday = linked.body["data"]["week_start_date"];

  const auto lessons = rows_of(server, user, "lesson");
  const auto courses = rows_of(server, user, "course");
  const auto written = plan_lessons(lessons, plan_id);
  ASSERT_EQ(written.size(), 2u);
  expect_week_passes_checks(written, courses, monday);
  const auto links = rows_of(server, user, "course_link");
  // Only the https link is copied into the user's course_link rows.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links.begin()->second["url"], "https://example.cn/math");

  // A plan written from a share reports the share, competition entry and untouched content. The
  // sharer's own source plan stays "local".
  Answer status =
      call(server, "GET", "/schedule-market/plans/" + plan_id + "/status", user.access_token);
  EXPECT_EQ(status.body["data"], (json{{"status", "market"},
                                       {"share_id", share_id},
                                       {"in_competition", true},
                                       {"content_intact", true}}));
  EXPECT_EQ(call(server, "GET", "/schedule-market/plans/a-plan/status", sharer.access_token)
                .body["data"]["status"],
            "local");

  // One lesson ticked on its own day counts; the sharer sees a pseudonym, the user its own child.
  std::string math_lesson, math_date;
  for (const auto& [id, l] : lessons) {
    if (l["course_name"] == "数学") math_lesson = id, math_date = l["lesson_date"];
  }
  // Sunday 23:00 in the family zone (Asia/Shanghai): after joining, unless this runs later still.
  const std::string sunday_night = math_date + "T15:00:00.000Z";
  if (*calendar::parse_instant_ms(sunday_night) <
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count())
    GTEST_SKIP() << "the week ends meanwhile";
  push_accepted(
      server, user,
      {op("lesson_completion", "done-1",
          {{"lesson_id", math_lesson}, {"completed_at", sunday_night}, {"source", "manual"}})});
  const std::string board = "/schedule-market/shares/" + share_id + "/leaderboard?period=";
  Answer seen_by_user = call(server, "GET", board + "weekly", user.access_token);
  ASSERT_EQ(seen_by_user.status, 200) << seen_by_user.text;
  ASSERT_EQ(seen_by_user.body["data"]["items"].size(), 1u);
  EXPECT_EQ(seen_by_user.body["data"]["items"][0]["child_id"], "u-kid");
  EXPECT_EQ(seen_by_user.body["data"]["items"][0]["completed"], 1);
  // A second device's tick of the same lesson, stored as a row of its own, counts the lesson once.
  push_accepted(server, user,
                {op("lesson_completion", "done-2",
                    {{"lesson_id", math_lesson},
                     {"completed_at", math_date + "T15:05:00.000Z"},
                     {"source", "manual"}})});
  // The second completion row for the same lesson leaves the count at 1.
  EXPECT_EQ(call(server, "GET", board + "weekly", user.access_token)
                .body["data"]["items"][0]["completed"],
            1);
  // Seen by the sharer, the same entry ranks 1 but shows neither the user's child id nor the
  // user's id.
  const json other =
      call(server, "GET", board + "weekly", sharer.access_token).body["data"]["items"][0];
  EXPECT_EQ(other["rank"], 1);
  EXPECT_NE(other["child_id"], "u-kid");
  EXPECT_NE(other["user_id"], user.user_id);
  // Only the periods the server knows are accepted; "yearly" is answered 400.
  EXPECT_EQ(call(server, "GET", board + "yearly", user.access_token).status, 400);

  // Exit is idempotent and keeps the content intact.
  for (int i = 0; i < 2; ++i) {
    // Exiting twice answers 200 both times. After that the plan is out of the competition, but its
    // content is still marked intact.
    EXPECT_EQ(
        call(server, "POST", "/schedule-market/shares/" + share_id + "/exit", user.access_token)
            .status,
        200);
  }
  EXPECT_EQ(call(server, "GET", "/schedule-market/plans/" + plan_id + "/status", user.access_token)
                .body["data"],
            (json{{"status", "market"},
                  {"share_id", share_id},
                  {"in_competition", false},
                  {"content_intact", true}}));
  EXPECT_TRUE(
      call(server, "GET", board + "weekly", user.access_token).body["data"]["items"].empty());

  // Using it again enters again; changing the week's content leaves for good.
  ASSERT_EQ(call(server, "POST", "/schedule-market/redemptions/" + redemption + "/link-plan",
                 user.access_token, &into_own)
                .status,
            200);
  // All of the user's lessons belong to the relinked plan, so the row with the lowest id is one of
  // the share's lessons. Changing its points breaks content_intact, and the plan stays out of the
  // competition even though it was linked again.
  const auto relinked = rows_of(server, user, "lesson");
  auto changed = relinked.begin()->second;
  changed["points"] = 99;
  push_accepted(server, user, {op("lesson", relinked.begin()->first, changed, "update")});
  EXPECT_EQ(call(server, "GET", "/schedule-market/plans/" + plan_id + "/status", user.access_token)
                .body["data"],
            (json{{"status", "market"},
                  {"share_id", share_id},
                  {"in_competition", false},
                  {"content_intact", false}}));

  // A child that ticked lessons of its own this week and then uses the share: its week is not the
  // share's content, and it does not climb the board with what it did before.
  const std::string monday_of_use = calendar::monday_of(math_date);
  push_accepted(
      server, user,
      {op("child", "u-kid2", {{"name", "丙"}}),
       op("week_plan", "u2-plan",
          {{"child_id", "u-kid2"}, {"week_start_date", monday_of_use}, {"status", "active"}}),
       op("lesson", "u2-own",
          {{"week_plan_id", "u2-plan"},
           {"child_id", "u-kid2"},
           {"lesson_date", math_date},
           {"week_day", 7},
           {"duration_minutes", 30},
           {"points", 5},
           {"course_id", nullptr},
           {"course_name", "早读"},
           {"start_time", "07:00"},
           {"end_time", "07:30"}}),
       op("lesson_completion", "u2-done",
          {{"lesson_id", "u2-own"}, {"completed_at", sunday_night}, {"source", "manual"}})});
  json into_second = {{"child_id", "u-kid2"}, {"child_name", "丙"}, {"grade", nullptr}};
  Answer second = call(server, "POST", "/schedule-market/redemptions/" + redemption + "/link-plan",
                       user.access_token, &into_second);
  ASSERT_EQ(second.status, 200) << second.text;
  const std::string second_plan = second.body["data"]["week_plan_id"];
  EXPECT_EQ(
      call(server, "GET", "/schedule-market/plans/" + second_plan + "/status", user.access_token)
          .body["data"]["content_intact"],
      false);
  EXPECT_TRUE(
      call(server, "GET", board + "weekly", user.access_token).body["data"]["items"].empty());
}

namespace {

// The date is Monday plus day-1 days, so day 7 from "2026-11-02" gives "2026-11-08". Every row has
// 5 points and no course id.
json lesson_row(const std::string& plan, const std::string& child, const std::string& monday,
                int day, const std::string& name, const std::string& start, const std::string& end,
                int minutes) {
  return {{"week_plan_id", plan},
          {"child_id", child},
          {"lesson_date", calendar::add_days(monday, day - 1)},
          {"week_day", day},
          {"duration_minutes", minutes},
          {"points", 5},
          {"course_id", nullptr},
          {"course_name", name},
          {"start_time", start},
          {"end_time", end}};
}

// The completed_at is the same fixed instant whatever lesson is ticked.
json completion_of(const std::string& id, const std::string& lesson) {
  return op(
      "lesson_completion", id,
      {{"lesson_id", lesson}, {"completed_at", "2026-11-02T12:00:00.000Z"}, {"source", "manual"}});
}

// The lessons of one plan as "day name start-end", sorted.
std::set<std::string> slots_of(const std::map<std::string, json>& lessons,
                               const std::string& plan_id) {
  // Each lesson of the plan becomes one string, such as "7 数学 09:00-09:45". The set makes the
  // compare ignore order and duplicates.
  std::set<std::string> out;
  for (const auto& [id, l] : lessons) {
    if (l["week_plan_id"] != plan_id) continue;
    out.insert(std::to_string(l["week_day"].get<int>()) + " " +
               l["course_name"].get<std::string>() + " " + l["start_time"].get<std::string>() +
               "-" + l["end_time"].get<std::string>());
  }
  return out;
}

}  // namespace

// A share used again, or an AI draft applied, over a week with ticked lessons: the ticked lessons
// stay with their completions (the child keeps the points), the others are replaced, and a new
// lesson that clashes with a ticked one gives way to it.
TEST_F(MarketAiHttp, ApplyingAWeekKeepsTheLessonsAlreadyDone) {
  ServerProcess server;
  Account sharer = register_account(server, "keepsharer");
  Account user = register_account(server, "keepuser", "device-2");
  const std::string shared_monday = "2026-11-02";
  push_accepted(
      server, sharer,
      {op("child", "s-kid", {{"name", "甲"}}),
       op("week_plan", "s-plan",
          {{"child_id", "s-kid"}, {"week_start_date", shared_monday}, {"status", "active"}}),
       // All on Sunday, so that a use on any day of the week writes them.
       op("lesson", "s-1",
          lesson_row("s-plan", "s-kid", shared_monday, 7, "数学", "09:00", "09:45", 45)),
       op("lesson", "s-2",
          lesson_row("s-plan", "s-kid", shared_monday, 7, "阅读", "13:00", "13:30", 30)),
       op("lesson", "s-3",
          lesson_row("s-plan", "s-kid", shared_monday, 7, "钢琴", "19:00", "19:30", 30))});
  push_accepted(server, user, {op("child", "u-kid", {{"name", "乙"}})});
  json share_body = {{"title", "甲的课表"}, {"week_plan_id", "s-plan"}};
  Answer created =
      call(server, "POST", "/schedule-market/shares", sharer.access_token, &share_body);
  ASSERT_EQ(created.status, 200) << created.text;
  json redeem_body = {{"share_code", created.body["data"]["share_code"]}};
  const std::string redemption =
      call(server, "POST", "/schedule-market/redeem", user.access_token, &redeem_body)
          .body["data"]["redemption_id"];
  const std::string link = "/schedule-market/redemptions/" + redemption + "/link-plan";
  json into = {{"child_id", "u-kid"}, {"child_name", "乙"}, {"grade", nullptr}};
  Answer first = call(server, "POST", link, user.access_token, &into);
  ASSERT_EQ(first.status, 200) << first.text;
  const std::string plan_id = first.body["data"]["week_plan_id"];
  const std::string monday = first.body["data"]["week_start_date"];
  EXPECT_EQ(plan_id, family::week_plan_id_of("u-kid", monday));
  // The piano lesson's id is recorded so the second use can be checked to rewrite it under the
  // same row id.
  std::string piano;
  for (const auto& [id, l] : rows_of(server, user, "lesson"))
    if (l["course_name"] == "钢琴") piano = id;

  // The family ticks the shared 数学, and adds and ticks 英语 (beside 阅读) and 书法; 美术 stays
  // undone.
  std::string math;
  for (const auto& [id, l] : rows_of(server, user, "lesson"))
    if (l["course_name"] == "数学") math = id;
  // 英语 at 13:10-13:40 overlaps the share's 阅读 at 13:00-13:30. 英语 is ticked and 阅读 is not, so the
  // next use should drop 阅读. 美术 at 16:00 stays unticked.
  push_accepted(server, user,
                {completion_of("done-math", math),
                 op("lesson", "u-english",
                    lesson_row(plan_id, "u-kid", monday, 7, "英语", "13:10", "13:40", 30)),
                 completion_of("done-english", "u-english"),
                 op("lesson", "u-writing",
                    lesson_row(plan_id, "u-kid", monday, 7, "书法", "07:00", "07:30", 30)),
                 completion_of("done-writing", "u-writing"),
                 op("lesson", "u-art",
                    lesson_row(plan_id, "u-kid", monday, 7, "美术", "16:00", "16:30", 30))});

  // Using the same redemption again rewrites the same week. If the current week changed between
  // the two calls, the comparison means nothing, so the test skips.
  Answer again = call(server, "POST", link, user.access_token, &into);
  ASSERT_EQ(again.status, 200) << again.text;
  if (again.body["data"]["week_start_date"] != monday) GTEST_SKIP() << "the week turned meanwhile";
  EXPECT_EQ(again.body["data"]["week_plan_id"], plan_id);
  const auto lessons = rows_of(server, user, "lesson");
  // 阅读 is gone because it clashed with ticked 英语, and untouched 美术 is gone as undone. The three
  // ticked lessons stay, and the share's 钢琴 is written again.
  EXPECT_EQ(slots_of(lessons, plan_id),
            (std::set<std::string>{"7 数学 09:00-09:45", "7 书法 07:00-07:30", "7 英语 13:10-13:40",
                                   "7 钢琴 19:00-19:30"}));
  EXPECT_TRUE(lessons.count(math) && lessons.count("u-english") && lessons.count("u-writing"));
  // The share written again writes its undone lesson as the same row.
  EXPECT_TRUE(lessons.count(piano)) << "钢琴 came back under another id";
  const auto completions = rows_of(server, user, "lesson_completion");
  // All three completions survive, and each still points at a lesson that exists.
  EXPECT_EQ(completions.size(), 3u);
  for (const auto& [id, c] : completions) EXPECT_TRUE(lessons.count(c["lesson_id"])) << id;
  expect_week_passes_checks(plan_lessons(lessons, plan_id), rows_of(server, user, "course"),
                            monday);
  // Beside the share's lessons the week keeps ticked lessons of its own: not the share's content.
  EXPECT_EQ(call(server, "GET", "/schedule-market/plans/" + plan_id + "/status", user.access_token)
                .body["data"]["content_intact"],
            false);

  // An AI draft into a week whose Monday evening is taken by a ticked lesson: nothing lands on
  // Monday, the ticked lesson and its completion stay, the undone lesson goes.
  const std::string ai_monday = "2037-11-02";  // the AI request's week, ahead of any run
  // A ticked 120-minute lesson fills Monday 18:30-20:30. The unticked 美术 on Tuesday is expected to
  // be removed by the apply.
  push_accepted(server, user,
                {op("week_plan", "u-w45",
                    {{"child_id", "u-kid"}, {"week_start_date", ai_monday}, {"status", "active"}}),
                 op("lesson", "u-go",
                    lesson_row("u-w45", "u-kid", ai_monday, 1, "围棋", "18:30", "20:30", 120)),
                 completion_of("done-go", "u-go"),
                 op("lesson", "u-undone",
                    lesson_row("u-w45", "u-kid", ai_monday, 2, "美术", "18:30", "19:00", 30))});
  json body = ai_request_with_day_off(
      "u-kid",
      {{{"name", "英语"}, {"weekly_count", 3}, {"duration_minutes", 30}, {"priority", 3}}});
  Answer job = call(server, "POST", "/ai/schedule-jobs", user.access_token, &body);
  ASSERT_EQ(job.status, 200) << job.text;
  ASSERT_EQ(job.body["data"]["status"], "ready") << job.text;
  const std::string job_id = job.body["data"]["id"];
  Answer applied =
      call(server, "POST", "/ai/schedule-jobs/" + job_id + "/apply", user.access_token);
  ASSERT_EQ(applied.status, 200) << applied.text;
  // The draft lands in the existing plan u-w45 for that child and week, not under an id derived
  // from the child and Monday.
  EXPECT_EQ(applied.body["data"]["week_plan_id"], "u-w45");
  const auto week45 = rows_of(server, user, "lesson");
  EXPECT_TRUE(week45.count("u-go"));
  EXPECT_FALSE(week45.count("u-undone"));
  EXPECT_TRUE(rows_of(server, user, "lesson_completion").count("done-go"));
  int monday_lessons = 0, drafted = 0;
  for (const auto& [id, l] : week45) {
    if (l["week_plan_id"] != "u-w45") continue;
    if (l["week_day"] == 1) ++monday_lessons;
    if (l["course_name"] == "英语") ++drafted;
  }
  // Only the ticked 围棋 remains on Monday, and at least one drafted 英语 lesson was written elsewhere
  // in the week.
  EXPECT_EQ(monday_lessons, 1);
  EXPECT_GT(drafted, 0);
  expect_week_passes_checks(plan_lessons(week45, "u-w45"), rows_of(server, user, "course"),
                            ai_monday);
}
