/*
 * Turns a checked scheduling request into the job the service stores and answers. plan_job reads
 * the free-text note against the course names and folds the note's days off, first courses and
 * no-repeat rule into a copy of the problem. It then runs the solver and builds either a failed
 * job with reasons and suggestions, or a ready job whose explain lessons and draft hold the same
 * rows. The draft is what a later apply writes as the week. job_answer wraps a planned job with
 * its id and status.
 */
#include "ai/job_plan.hpp"

#include <algorithm>
#include <set>

#include "ai/note_reader.hpp"
#include "core/calendar.hpp"

namespace tarnoveli::server::ai {

namespace {

// Above the form's 1 to 5, so a course the note puts first goes before every other.
constexpr int note_priority = 6;

// Converts minutes since midnight into zero-padded HH:MM. For example, 545 gives "09:05" and 870
// gives "14:30".
std::string clock_text(int minutes) {
  const int hours = minutes / 60, rest = minutes % 60;
  return (hours < 10 ? "0" : "") + std::to_string(hours) + (rest < 10 ? ":0" : ":") +
         std::to_string(rest);
}

// Expects YYYY-MM-DD text. stoi drops the leading zeros, so "2026-03-09" gives month 3 and day 9.
std::string month_day(const std::string& date) {
  return std::to_string(std::stoi(date.substr(5, 2))) + "月" +
         std::to_string(std::stoi(date.substr(8, 2))) + "日";
}

Json text_list(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}

}  // namespace

PlannedJob plan_job(const JobRequest& request, const std::string& child_name) {
  ScheduleProblem problem = request.problem;
  std::vector<std::string> names;
  for (const CourseDemand& course : problem.courses) names.push_back(course.name);
  const NoteReading note = read_note(request.note, names);
  // Indexes run from 1 to 7. A day is off if either the form or the note marks it, so the note
  // never turns a day back on.
  for (int d = 1; d <= 7; ++d) problem.day_off[d] = problem.day_off[d] || note.day_off[d];
  for (CourseDemand& course : problem.courses) {
    // A course the note names as first, matched by exact name, gets note_priority in place of its
    // form value.
    if (std::find(note.first.begin(), note.first.end(), course.name) != note.first.end())
      course.priority = note_priority;
  }
  // This overwrites the form's setting rather than merging with it, so the note alone decides the
  // no-repeat rule.
  problem.no_repeat_in_a_row = note.no_repeat_in_a_row;

  PlannedJob planned;
  planned.error = nullptr;
  planned.draft = Json::array();
  const auto answer = solve(problem);
  const std::string week =
      month_day(request.monday) + " - " + month_day(calendar::add_days(request.monday, 6));
  if (const auto* refusal = std::get_if<Unsatisfiable>(&answer)) {
    planned.status = "failed";
    planned.error = Json{{"code", "UNSATISFIABLE"},
                         {"message", "按现在的时间窗和约束，放不下全部课程"},
                         {"reasons", text_list(refusal->reasons)},
                         {"suggestions", text_list(refusal->suggestions)}};
    planned.explain = Json{
        {"summary", ""}, {"lessons", Json::array()}, {"ignored_notes", text_list(note.ignored)}};
    return planned;
  }

  const Draft& draft = std::get<Draft>(answer);
  Json lessons = Json::array();
  std::set<int> days;
  for (const PlacedLesson& lesson : draft.lessons) {
    // lesson.course indexes the request's courses, which keep the same order as the solved copy,
    // and course_ids runs parallel to them. An empty course id becomes null in the row.
    const CourseDemand& course = request.problem.courses[lesson.course];
    Json row = {{"week_day", lesson.weekday},
                {"lesson_date", calendar::add_days(request.monday, lesson.weekday - 1)},
                {"course_id", request.course_ids[lesson.course].empty()
                                  ? Json(nullptr)
                                  : Json(request.course_ids[lesson.course])},
                {"course_name", course.name},
                {"start_time", clock_text(lesson.start)},
                {"end_time", clock_text(lesson.end)},
                {"duration_minutes", lesson.end - lesson.start}};
    lessons.push_back(row);
    // push_back copies the row into lessons first, so moving it into the draft afterwards leaves
    // the explain row intact.
    planned.draft.push_back(std::move(row));
    days.insert(lesson.weekday);
  }
  // The day count is the number of distinct weekdays. For example, lessons on Monday, Monday and
  // Wednesday give 3 lessons on 2 days.
  std::string summary = "为" + (child_name.empty() ? std::string("宝贝") : child_name) + "在 " +
                        week + " 排了 " + std::to_string(draft.lessons.size()) + " 节课，分布在 " +
                        std::to_string(days.size()) + " 天；同一门课尽量分散在不同日子，" +
                        "优先级高的课排在当天前面，课后按时长留出休息。";
  if (!note.understood.empty()) {
    summary += "按补充说明：";
    for (std::size_t i = 0; i < note.understood.size(); ++i)
      summary += (i ? "、" : "") + note.understood[i];
    summary += "。";
  }
  // When proven_best is false, the summary adds a note that this is the best placement found
  // within the solver's limited effort.
  if (!draft.proven_best) summary += "（条件较多，这是限定计算量内找到的最好排法。）";
  planned.status = "ready";
  planned.explain = Json{{"summary", summary},
                         {"lessons", std::move(lessons)},
                         {"ignored_notes", text_list(note.ignored)}};
  return planned;
}

Json job_answer(const std::string& id, const std::string& status, const PlannedJob& planned) {
  return Json{
      {"id", id}, {"status", status}, {"error", planned.error}, {"explain", planned.explain}};
}

}  // namespace tarnoveli::server::ai
