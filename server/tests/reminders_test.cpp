// The reminder rules over family rows, in a family zone of UTC+8 chosen by the test: leads,
// states by time, inheritance, completed lessons, the 14-day window and stable keys.
#include <gtest/gtest.h>

#include "core/calendar.hpp"
#include "reminders/reminder_plan.hpp"

namespace tarnoveli::server::reminders {
namespace {

// Eight hours in milliseconds, which places the family zone at UTC+8 for every conversion below.
constexpr std::int64_t kOffsetMs = 8 * 3600 * 1000;

// Builds the family-time pair the planner is given. The first function shifts an instant into
// UTC+8 and divides it by the day length to get a date. The second does the reverse. For example,
// 2025-03-10 08:00 gives day·86 400 000 + 480·60 000 − 8 h, which is 00:00 UTC that day.
FamilyTime utc_plus_8() {
  return {[](std::int64_t ms) {
            return calendar::date_of_day_number(static_cast<long>((ms + kOffsetMs) / 86'400'000));
          },
          [](const std::string& date, const std::string& time) -> std::optional<std::int64_t> {
            const auto day = calendar::day_number(date);
            // Returns nothing for an unknown date or for a time shorter than "HH:MM". Hours and
            // minutes are read from fixed positions 0–1 and 3–4.
            if (!day || time.size() < 5) return std::nullopt;
            const int minutes = std::stoi(time.substr(0, 2)) * 60 + std::stoi(time.substr(3, 2));
            return std::int64_t(*day) * 86'400'000 + minutes * 60'000LL - kOffsetMs;
          }};
}

// Dereferences without a check, so it is only called with valid dates and times.
std::int64_t at(const std::string& date, const std::string& time) {
  return *utc_plus_8().instant_of(date, time);
}

// Holds types and (id, payload text) pairs in parallel vectors that share an index. family() zips
// them back into stored rows and hands them to family_rows, so rows can be added before the family
// is built.
struct Rows {
  std::vector<std::pair<std::string, std::string>> ids_and_payloads;
  std::vector<std::string> types;
  void add(const std::string& type, const std::string& id, const Json& payload) {
    types.push_back(type);
    ids_and_payloads.push_back({id, payload.dump()});
  }
  family::FamilyRows family() const {
    std::vector<family::StoredRow> rows;
    for (std::size_t i = 0; i < types.size(); ++i)
      rows.push_back({types[i], ids_and_payloads[i].first, ids_and_payloads[i].second});
    return family::family_rows(rows);
  }
};

// Monday 2025-03-10: a plan with a lesson today at 08:00-08:45 and one on Wednesday.
Rows family_week() {
  // One child, one plan for the week of Monday 2025-03-10, and the two lessons below.
  Rows rows;
  rows.add("child", "c1", {{"id", "c1"}, {"name", "小明"}, {"status", "active"}});
  rows.add(
      "week_plan", "p1",
      {{"id", "p1"}, {"child_id", "c1"}, {"week_start_date", "2025-03-10"}, {"status", "active"}});
  auto lesson = [&](const std::string& id, const std::string& date, int day,
                    const std::string& start, const std::string& end) {
    rows.add("lesson", id,
             {{"id", id},
              {"week_plan_id", "p1"},
              {"child_id", "c1"},
              {"lesson_date", date},
              {"week_day", day},
              {"course_name", "数学"},
              {"start_time", start},
              {"end_time", end},
              {"duration_minutes", 45},
              {"points", 2}});
  };
  lesson("l1", "2025-03-10", 1, "08:00", "08:45");
  lesson("l2", "2025-03-12", 3, "19:00", "19:30");
  return rows;
}

// Missing preferences, an empty object and an empty lead list all fall back to 10, 5 and 0. The
// mixed list shows duplicates and non-integer entries left out, 200 reported as 120 and −3 as 0.
// Six leads are cut to five, and the singular key is read as a single lead.
TEST(ReminderLeads, FollowThePreferences) {
  const std::vector<std::pair<Json, std::vector<int>>> cases{
      {nullptr, {10, 5, 0}},
      {Json::object(), {10, 5, 0}},
      {{{"remind_leads_minutes", Json::array()}}, {10, 5, 0}},
      {{{"remind_leads_minutes", {15, 5}}}, {15, 5}},
      {{{"remind_leads_minutes", {5, 5, 200, -3, "x", 7.6}}}, {5, 120, 0}},
      {{{"remind_leads_minutes", {1, 2, 3, 4, 5, 6}}}, {1, 2, 3, 4, 5}},
      {{{"remind_lead_minutes", 20}}, {20}},
  };
  for (const auto& [prefs, leads] : cases) {
    // A null case is passed as a null pointer, not as a pointer to a null Json value.
    EXPECT_EQ(reminder_leads(prefs.is_null() ? nullptr : &prefs), leads) << prefs.dump();
  }
}

// Today's lesson runs 08:00–08:45. With a 10-minute lead the reminder is due from 07:50, and each
// reminder stays due until the lesson's end, when it becomes missed. At 08:00 even the 0-minute
// lead is due.
TEST(PlanReminders, OneReminderPerLeadWithItsStateByTime) {
  const auto rows = family_week().family();
  struct Case {
    std::string now;
    std::vector<std::string> states;  // of today's lesson, leads 10, 5, 0
  };
  const std::vector<Case> cases{
      {"07:49", {"pending", "pending", "pending"}},
      {"07:50", {"due", "pending", "pending"}},
      {"08:00", {"due", "due", "due"}},
      {"08:44", {"due", "due", "due"}},
      {"08:45", {"missed", "missed", "missed"}},
  };
  for (const Case& c : cases) {
    const auto reminders = plan_reminders(rows, {10, 5, 0}, at("2025-03-10", c.now), utc_plus_8());
    // The five lessons are l1, l2, Mon 17, Wed 19 and Mon 24. The first three reminders are l1's,
    // in lead order 10, 5, 0.
    ASSERT_EQ(reminders.size(), 15u) << c.now;  // five lessons in 14 days, three leads each
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reminders[i].lesson_id, "l1");
      EXPECT_EQ(reminders[i].state, c.states[i]) << c.now << " lead #" << i;
    }
  }
  const auto reminders = plan_reminders(rows, {10, 5, 0}, at("2025-03-10", "07:00"), utc_plus_8());
  EXPECT_EQ(reminders[0].notification_key, "l1:2025-03-10:10");
  EXPECT_EQ(reminders[0].remind_at_ms, at("2025-03-10", "07:50"));
  EXPECT_EQ(reminders[0].start_ms, at("2025-03-10", "08:00"));
  EXPECT_EQ(reminders[0].child_name, "小明");
  EXPECT_EQ(reminders[0].course_name, "数学");
  EXPECT_EQ(reminders[0].start_time, "08:00");
}

// The completion removes l1 entirely, so with a single lead of 0 the first reminder belongs to
// Wednesday's l2.
TEST(PlanReminders, CompletedLessonsAndDaysOutsideTheWindowAreLeftOut) {
  Rows rows = family_week();
  rows.add("lesson_completion", "done1",
           {{"id", "done1"}, {"lesson_id", "l1"}, {"completed_at", "2025-03-10T08:20:00"}});
  const auto week = plan_reminders(rows.family(), {0}, at("2025-03-10", "07:00"), utc_plus_8());
  ASSERT_FALSE(week.empty());
  EXPECT_EQ(week[0].lesson_id, "l2");
  // From Thursday on this week's lessons lie in the past; the next come from inherited weeks.
  EXPECT_EQ(
      plan_reminders(rows.family(), {0}, at("2025-03-13", "07:00"), utc_plus_8())[0].lesson_date,
      "2025-03-17");
}

TEST(PlanReminders, LaterWeeksInheritTheLatestPlanWithStableKeysUpTo14Days) {
  const auto rows = family_week().family();
  // At 09:00 l1 has already ended, yet it is still listed, as missed.
  const auto reminders = plan_reminders(rows, {0}, at("2025-03-10", "09:00"), utc_plus_8());
  std::vector<std::string> dates;
  for (const auto& r : reminders) dates.push_back(r.lesson_date);
  // This week's Wednesday, then the inherited weeks: Mon 17, Wed 19, Mon 24 (14 days ahead).
  EXPECT_EQ(dates, (std::vector<std::string>{"2025-03-10", "2025-03-12", "2025-03-17", "2025-03-19",
                                             "2025-03-24"}));
  EXPECT_EQ(reminders[0].state, "missed");
  EXPECT_EQ(reminders[2].lesson_id, "") << "an inherited lesson has no row of its own";
  // An inherited lesson has no row id, so its key is built from child, start time, course, date
  // and lead.
  EXPECT_EQ(reminders[2].notification_key, "inherited:c1:08:00:数学:2025-03-17:0");
  // A day later l1 has dropped out of the window, so Mon 17 moves from index 2 to index 1. The
  // test checks that it keeps the same key.
  const auto again = plan_reminders(rows, {0}, at("2025-03-11", "09:00"), utc_plus_8());
  EXPECT_EQ(again[1].notification_key, reminders[2].notification_key) << "keys do not churn";
}

}  // namespace
}  // namespace tarnoveli::server::reminders
