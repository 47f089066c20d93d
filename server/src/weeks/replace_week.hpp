// A child's week written by the server (a market share put to use, an AI draft applied): the
// operations that replace one ISO week's lessons, in the row shapes of the web UI's repository,
// refused unless the written week passes the family week checks. Lessons already done stay with
// their completions. Pure: rows in, operations out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "family/rows.hpp"
#include "family/week_rules.hpp"
#include "sync/push_request.hpp"

namespace tarnoveli::server::weeks {

// A course of the library with what a write needs beyond the family rules' view of it.
struct LibraryCourse {
  std::string id, name;
  int default_points = 0;
  bool active = true;  // neither archived nor deleted
};

struct WeekRows {
  family::FamilyRows family;
  std::vector<LibraryCourse> library;
};

struct LinkInput {
  std::string kind, platform, title;
  std::optional<std::string> url, app_package, bvid;
};

struct LessonInput {
  int week_day = 1;
  std::string course_id;  // empty or unknown: matched by name, else created
  std::string course_name;
  std::string start_time, end_time;  // HH:MM
  int duration_minutes = 0;
  std::optional<int> points;     // none: the course's default points, else 10
  std::vector<LinkInput> links;  // copied to a course this write creates
};

struct WeekWrite {
  std::string plan_id;
  std::vector<family::LessonInput> lessons;  // the week after the write, for fingerprints
  std::vector<sync::Operation> operations;
  int first_day = 1;  // the week day from which the source applies (8: none of the week)
  bool whole = true;  // from `first_day` on, the week holds the source's lessons and no others
};

// The child's own active plan of the week, if any.
const family::WeekPlan* own_plan(const family::FamilyRows& rows, const std::string& child_id,
                                 const std::string& monday);

// `source` names the writer on created courses ("market", "ai"), `source_id` what it writes from
// (the share, the AI job). The week applies from `today` (the family's date) on: the days before
// it keep what they hold and get none of the source's lessons. A new plan takes the id derived
// from the child and the week, each
// written lesson one derived from the plan and its place in the source. A written lesson that is a
// done lesson again (same day, times and course) is that lesson; one that would overlap a done
// lesson, or come within the rest gap of it, is left out.
Result<WeekWrite> replace_week(const WeekRows& rows, const std::string& child_id,
                               const std::string& monday, const std::string& today,
                               const std::vector<LessonInput>& lessons, const std::string& source,
                               const std::string& source_id,
                               const std::function<std::string()>& new_id);

}  // namespace tarnoveli::server::weeks
