// The shared family-rule cases (fixtures/family-rules): the web UI's repository runs the same
// files, so a rule changed on one side fails the other side's run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/calendar.hpp"
#include "family/crown_rules.hpp"
#include "family/point_rules.hpp"
#include "family/row_ids.hpp"
#include "family/week_rules.hpp"
#include "reminders/reminder_plan.hpp"

using namespace tarnoveli::server::family;
using namespace tarnoveli::server::calendar;
using nlohmann::json;

namespace {

// An absent value becomes JSON null, so a fixture writes null where a row has no id or a week has
// no plan.
json optional_json(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

// Each answer builder copies the rule's result into JSON under the same field names the fixture's
// "expect" uses, so the two compare as whole values.
json week_answer(const FamilyRows& rows, const json& c) {
  WeekView view = week_view(rows, c["child"], c["monday"]);
  json lessons = json::array();
  for (const LessonView& l : view.lessons) {
    lessons.push_back({{"id", optional_json(l.id)},
                       {"course_name", l.course_name},
                       {"lesson_date", l.lesson_date},
                       {"start_time", l.start_time},
                       {"completed", l.completed},
                       {"inherited", l.inherited}});
  }
  return {{"plan_id", optional_json(view.plan_id)}, {"lessons", lessons}};
}

json roll_forward_answer(const FamilyRows& rows, const json& c) {
  json out = json::array();
  // Every copied lesson must carry its own copy's plan id; this is checked directly here because
  // the answer below leaves week_plan_id out.
  for (const PlanCopy& copy : roll_forward(rows, c["child"], c["monday"], c["current_monday"])) {
    json lessons = json::array();
    for (const Lesson& l : copy.lessons) {
      EXPECT_EQ(l.week_plan_id, copy.plan.id);
      lessons.push_back({{"id", l.id},
                         {"course_name", l.course_name},
                         {"lesson_date", l.lesson_date},
                         {"start_time", l.start_time}});
    }
    out.push_back({{"id", copy.plan.id},
                   {"week_start_date", copy.plan.week_start_date},
                   {"lessons", lessons}});
  }
  return out;
}

json range_answer(const FamilyRows& rows, const json& c) {
  json out = json::array();
  // Each result pairs a lesson pointer with its done flag; only the lesson's id and the flag reach
  // the answer.
  for (const auto& [lesson, done] : lessons_in_range(rows, c["child"], c["from"], c["to"])) {
    out.push_back({{"id", lesson->id}, {"done", done}});
  }
  return out;
}

json points_answer(const FamilyRows& rows, const json& c) {
  Ledger ledger = full_ledger(rows, c["child"], c["today"], c["now"]);
  json entries = json::array();
  for (const LedgerEntry& e : ledger.entries) {
    entries.push_back({{"id", e.id}, {"delta", e.delta}, {"balance_after", e.balance_after}});
  }
  json achievements = json::array();
  for (const Achievement& a : weekly_settlements(rows, c["child"], c["today"])) {
    achievements.push_back({{"week_start_date", a.week_start_date},
                            {"planned", a.planned},
                            {"completed", a.completed},
                            {"rate", a.rate},
                            {"points_change", a.points_change},
                            {"settled_at", a.settled_at}});
  }
  json all = {{"balance", ledger.balance},
              {"redeemed_total", ledger.redeemed_total},
              {"entries", entries},
              {"achievements", achievements}};
  // A case names the parts it checks.
  json out = json::object();
  // `all` is not const, so a key named in "expect" that the answer lacks is inserted as null here,
  // and the case then fails unless it expects null.
  for (auto& [key, value] : c["expect"].items()) out[key] = all[key];
  return out;
}

json stats_answer(const FamilyRows& rows, const json& c) {
  RangeStats s = range_stats(rows, c["child"], c["from"], c["to"]);
  json courses = json::array();
  for (const CourseTally& t : s.by_course) {
    courses.push_back({{"course_name", t.course_name},
                       {"planned", t.planned},
                       {"completed", t.completed},
                       {"points", t.points}});
  }
  json categories = json::array();
  for (const CategoryTally& t : s.by_category) {
    categories.push_back(
        {{"category_name", t.category_name}, {"planned", t.planned}, {"completed", t.completed}});
  }
  return {{"planned", s.planned},
          {"completed", s.completed},
          {"rate", s.rate},
          {"planned_minutes", s.planned_minutes},
          {"completed_minutes", s.completed_minutes},
          {"by_course", courses},
          {"by_category", categories}};
}

// A missing field and an explicit null both read as no value; any other non-string value throws
// from get.
std::optional<std::string> text_or_null(const json& lesson, const char* field) {
  auto it = lesson.find(field);
  return it == lesson.end() || it->is_null() ? std::nullopt
                                             : std::optional<std::string>(it->get<std::string>());
}

// No refusal answers null. The "conflicts" key is added only when there are conflicts, so a
// fixture expecting a refusal without conflicts must leave the key out.
json week_check_answer(const json& c) {
  std::vector<LessonInput> lessons;
  for (const json& l : c["lessons"]) {
    lessons.push_back({text_or_null(l, "id"), text_or_null(l, "course_id"), l["course_name"],
                       l["week_day"], l["start_time"], l["end_time"], l["duration_minutes"],
                       l["points"]});
  }
  auto refusal = check_week(lessons, c["stored_lesson_ids"].get<std::set<std::string>>(),
                            c["course_ids"].get<std::set<std::string>>(), c["monday"]);
  if (!refusal) return nullptr;
  json out = {{"code", refusal->code}, {"message", refusal->message}};
  if (!refusal->conflicts.empty()) {
    json conflicts = json::array();
    for (const ScheduleConflict& x : refusal->conflicts) {
      conflicts.push_back(
          {{"date", x.date}, {"start_time", x.start_time}, {"end_time", x.end_time}});
    }
    out["conflicts"] = conflicts;
  }
  return out;
}

// Dispatches on the case's "rule". Only week_check ignores the stored rows and reads everything
// from the case itself.
json answer(const FamilyRows& rows, const json& c) {
  const std::string rule = c["rule"];
  if (rule == "week") return week_answer(rows, c);
  if (rule == "roll_forward") return roll_forward_answer(rows, c);
  if (rule == "lessons_in_range") return range_answer(rows, c);
  if (rule == "points") return points_answer(rows, c);
  if (rule == "range_stats") return stats_answer(rows, c);
  if (rule == "week_check") return week_check_answer(c);
  if (rule == "crown_winner") {
    std::vector<CrownCandidate> candidates;
    for (const json& x : c["candidates"]) candidates.push_back({x["id"], x["planned"], x["done"]});
    const std::string winner = crown_winner(candidates);
    // An empty winner id means no candidate won, which the fixtures write as null.
    return winner.empty() ? json(nullptr) : json(winner);
  }
  if (rule == "reminder_leads") {
    // The reminder planner takes the server's own Json type, so the case's prefs are carried
    // across as dumped text.
    const auto prefs = tarnoveli::server::Json::parse(c["prefs"].dump());
    return tarnoveli::server::reminders::asked_leads(&prefs);
  }
  if (rule == "row_ids") {
    return {{"completion", completion_id_of(c["lesson"])},
            {"week_plan", week_plan_id_of(c["child"], c["monday"])},
            {"lesson", copied_lesson_id_of(c["plan"], c["source_lesson"])},
            {"promise_reward", promise_reward_id_of(c["promise"])}};
  }
  // An unrecognised rule is recorded as a failure and answers null, so its case fails rather than
  // being skipped.
  ADD_FAILURE() << "unknown rule " << rule;
  return nullptr;
}

// A case's family time zone, the process's local zone while it runs.
class InZone {
 public:
  // tzset makes the C time functions reread TZ, both on entry and on restore. A TZ that was unset
  // beforehand is unset again in the destructor instead of being left empty.
  explicit InZone(const std::string& zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ~InZone() {
    if (was_)
      setenv("TZ", was_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Not copyable, so TZ is restored exactly once, when the single owner goes out of scope.
  InZone(const InZone&) = delete;
  InZone& operator=(const InZone&) = delete;

 private:
  std::optional<std::string> was_;
};

}  // namespace

TEST(FamilyRules, SharedCases) {
  int cases = 0;
  // Files that do not end in .json are skipped.
  for (const auto& file : std::filesystem::directory_iterator(TARNOVELI_FAMILY_FIXTURES)) {
    if (file.path().extension() != ".json") continue;
    std::ifstream in(file.path());
    const json fixture = json::parse(in);
    std::vector<std::string> payloads;
    // All payloads are dumped before any row is built, so this vector stops growing before its
    // elements are taken. The first two row fields must already be strings, or get_ref throws.
    for (const json& row : fixture["rows"]) payloads.push_back(row[2].dump());
    std::vector<StoredRow> stored;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const json& row = fixture["rows"][i];
      stored.push_back({row[0].get_ref<const std::string&>(), row[1].get_ref<const std::string&>(),
                        payloads[i]});
    }
    // The rows are read once per file and shared by every case in that file.
    const FamilyRows rows = family_rows(stored);
    for (const json& c : fixture["cases"]) {
      SCOPED_TRACE(file.path().filename().string() + ": " + c["name"].get<std::string>());
      // A case without "zone" runs in UTC. Each case gets its own InZone, so one case's zone never
      // leaks into the next.
      const InZone zone(c.value("zone", "UTC"));
      // Compared as JSON values, so 69 and 69.0 are equal.
      const json actual = answer(rows, c);
      EXPECT_TRUE(actual == c["expect"]) << actual.dump() << "\n  expected " << c["expect"].dump();
      ++cases;
    }
  }
  // If the fixture directory is empty or misnamed, the loop finds nothing; this guard fails such a
  // run instead of letting it pass with no cases.
  EXPECT_GT(cases, 20);
}

// Rounding is half-up on exact fractions: 1/8 is 12.5 and gives 13; 1/3 gives 33 and 2/3 gives 67.
// 0/0 gives 0 instead of dividing by zero, and 1/200, which is 0.5, gives 1.
TEST(FamilyRules, RatesRoundHalvesUpExactly) {
  struct Case {
    long long completed, planned;
    int rate;
  };
  // 29 / 200 is 14.5 exactly, which a float division lands just below.
  for (Case c : {Case{1, 8, 13}, Case{29, 200, 15}, Case{1, 3, 33}, Case{2, 3, 67}, Case{0, 0, 0},
                 Case{7, 7, 100}, Case{1, 200, 1}}) {
    EXPECT_EQ(rate_percent(c.completed, c.planned), c.rate) << c.completed << "/" << c.planned;
  }
}

TEST(FamilyRules, Dates) {
  // The first two checks cross the leap day from both sides, and adding 7 to 2024-12-30 crosses
  // into the next year.
  EXPECT_EQ(add_days("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(add_days("2024-03-01", -1), "2024-02-29");
  EXPECT_EQ(add_days("2024-12-30", 7), "2025-01-06");
  // 2025-03-09 is a Sunday, so its Monday is six days back; a Monday maps to itself.
  EXPECT_EQ(monday_of("2025-03-09"), "2025-03-03");
  EXPECT_EQ(monday_of("2025-03-10"), "2025-03-10");
  // An impossible date does not roll over into March; it yields an empty string.
  EXPECT_EQ(add_days("2025-02-30", 1), "");
  EXPECT_EQ(hhmm_to_minutes("09:05"), 545);
  // An hour that is not digits counts as zero, so only the 30 minutes remain.
  EXPECT_EQ(hhmm_to_minutes("x:30"), 30);
}
