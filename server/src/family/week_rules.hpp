// Which plan a week shows (its own, else the latest earlier one), the lessons of a week or a date
// range, the copies a roll-forward writes, and the checks of a week save. Pure: rows in, values
// out.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "family/rows.hpp"

namespace tarnoveli::server::family {

inline constexpr int min_gap_minutes = 5;

// The week's own active plan, else the latest earlier one (inherited), else null.
const WeekPlan* plan_for_week(const FamilyRows& rows, const std::string& child_id,
                              const std::string& monday);

struct LessonView {
  std::optional<std::string> id;  // null when inherited
  std::optional<std::string> course_id;
  std::string course_name;
  double week_day = 0;
  std::string lesson_date;  // moved into the asked week when inherited
  std::string start_time;
  std::string end_time;
  double duration_minutes = 0;
  double points = 0;
  bool completed = false;
  std::optional<std::string> completed_at;
  bool inherited = false;
};

struct WeekView {
  std::string monday;
  std::optional<std::string> plan_id;  // null when inherited or without a plan
  std::vector<LessonView> lessons;     // by week day, then start time as text
};

WeekView week_view(const FamilyRows& rows, const std::string& child_id, const std::string& monday);

// The active plans of the child that another active plan of the same week hides: every reader
// takes the first by id (as plan_for_week does), so a week two devices made twice counts once.
std::set<std::string_view> shadowed_plan_ids(const FamilyRows& rows, const std::string& child_id);

// The completion that stands for each lesson: the last by id when several rows name one lesson.
std::map<std::string_view, const Completion*> completions_by_lesson(const FamilyRows& rows);

struct PlanCopy {
  WeekPlan plan;
  std::vector<Lesson> lessons;
};

// The plans and lessons that give every week after the source plan up to `monday` its own copy,
// oldest first, each a copy of the week before it; none when the week has its own plan, has no
// earlier plan, or lies after `current_monday`. Completions are never copied. Ids are derived
// (family/row_ids.hpp), so every writer of the same roll-forward writes the same rows.
std::vector<PlanCopy> roll_forward(const FamilyRows& rows, const std::string& child_id,
                                   const std::string& monday, const std::string& current_monday);

struct LessonInRange {
  const Lesson* lesson;
  bool done;
};

// Lessons of the child's active plans dated from..to (both included, as text), store order; a
// week's hidden second plan adds nothing.
std::vector<LessonInRange> lessons_in_range(const FamilyRows& rows, const std::string& child_id,
                                            const std::string& from, const std::string& to);

struct LessonInput {
  std::optional<std::string> id;
  std::optional<std::string> course_id;
  std::string course_name;
  double week_day = 0;
  std::string start_time;
  std::string end_time;
  double duration_minutes = 0;
  double points = 0;
};

struct ScheduleConflict {
  std::string date;
  std::string start_time;
  std::string end_time;
};

// A refused save: `code` is "42200", "42210" or "SCHEDULE_CONFLICT" (status 422 for all).
struct WeekRefusal {
  std::string code;
  std::string message;
  std::vector<ScheduleConflict> conflicts;
};

// The checks of a week save, lesson by lesson in input order, then the 5-minute gap per day.
std::optional<WeekRefusal> check_week(const std::vector<LessonInput>& lessons,
                                      const std::set<std::string>& stored_lesson_ids,
                                      const std::set<std::string>& course_ids,
                                      const std::string& monday);

}  // namespace tarnoveli::server::family
