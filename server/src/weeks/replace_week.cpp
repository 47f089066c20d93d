#include "weeks/replace_week.hpp"

#include <map>
#include <set>

#include "family/dates.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::weeks {

namespace {

constexpr int points_without_course = 10;

sync::Operation operation(sync::Action action, const char* type, const std::string& id,
                          const Json& payload) {
  return sync::Operation{{}, type, id, action, payload.dump()};
}

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Failure refused(const family::WeekRefusal& refusal) {
  Failure failure = Failure::invalid(refusal.message, refusal.code == "42210" ? 10 : 0);
  if (refusal.code == "SCHEDULE_CONFLICT") failure.named_code = refusal.code;
  return failure;
}

}  // namespace

const family::WeekPlan* own_plan(const family::FamilyRows& rows, const std::string& child_id,
                                 const std::string& monday) {
  const family::WeekPlan* plan = family::plan_for_week(rows, child_id, monday);
  return plan && plan->week_start_date == monday ? plan : nullptr;
}

Result<WeekWrite> replace_week(const WeekRows& rows, const std::string& child_id,
                               const std::string& monday, const std::vector<LessonInput>& lessons,
                               const std::string& source,
                               const std::function<std::string()>& new_id) {
  WeekWrite write;
  auto& ops = write.operations;
  if (const family::WeekPlan* plan = own_plan(rows.family, child_id, monday)) {
    write.plan_id = plan->id;
    for (const family::Lesson& lesson : rows.family.lessons) {
      if (lesson.week_plan_id == plan->id)
        ops.push_back(operation(sync::Action::remove, "lesson", lesson.id, Json::object()));
    }
  } else {
    write.plan_id = new_id();
    ops.push_back(
        operation(sync::Action::create, "week_plan", write.plan_id,
                  Json{{"child_id", child_id}, {"week_start_date", monday}, {"status", "active"}}));
  }

  // Courses by id, then by name among the active library; the rest are created once per name.
  std::map<std::string, const LibraryCourse*> by_id;
  std::map<std::string, std::pair<std::string, int>> by_name;  // name -> id, default points
  std::set<std::string> course_ids;
  for (const LibraryCourse& course : rows.library) {
    course_ids.insert(course.id);
    if (!course.active) continue;
    by_id[course.id] = &course;
    by_name.try_emplace(course.name, course.id, course.default_points);
  }
  for (const LessonInput& lesson : lessons) {
    std::pair<std::string, int> course;
    if (auto given = by_id.find(lesson.course_id); given != by_id.end()) {
      course = {given->second->id, given->second->default_points};
    } else if (auto named = by_name.find(lesson.course_name); named != by_name.end()) {
      course = named->second;
    } else {
      const int points = lesson.points.value_or(points_without_course);
      course = {new_id(), points};
      by_name[lesson.course_name] = course;
      course_ids.insert(course.first);
      ops.push_back(operation(sync::Action::create, "course", course.first,
                              Json{{"name", lesson.course_name},
                                   {"category_id", nullptr},
                                   {"default_duration_minutes", lesson.duration_minutes},
                                   {"default_points", points},
                                   {"remark", nullptr},
                                   {"source", source},
                                   {"status", "active"}}));
      int sort_no = 0;
      for (const LinkInput& link : lesson.links) {
        ops.push_back(operation(sync::Action::create, "course_link", new_id(),
                                Json{{"course_id", course.first},
                                     {"kind", link.kind},
                                     {"platform", link.platform},
                                     {"title", link.title},
                                     {"url", optional_text(link.url)},
                                     {"app_package", optional_text(link.app_package)},
                                     {"bili_series_id", nullptr},
                                     {"bvid", optional_text(link.bvid)},
                                     {"sort_no", sort_no++}}));
      }
    }
    const int points = lesson.points.value_or(course.second);
    write.lessons.push_back(family::LessonInput{
        std::nullopt, course.first, lesson.course_name, static_cast<double>(lesson.week_day),
        lesson.start_time, lesson.end_time, static_cast<double>(lesson.duration_minutes),
        static_cast<double>(points)});
    ops.push_back(operation(sync::Action::create, "lesson", new_id(),
                            Json{{"week_plan_id", write.plan_id},
                                 {"child_id", child_id},
                                 {"lesson_date", family::add_days(monday, lesson.week_day - 1)},
                                 {"week_day", lesson.week_day},
                                 {"duration_minutes", lesson.duration_minutes},
                                 {"points", points},
                                 {"course_id", course.first},
                                 {"course_name", lesson.course_name},
                                 {"start_time", lesson.start_time},
                                 {"end_time", lesson.end_time}}));
  }
  if (auto refusal = family::check_week(write.lessons, {}, course_ids, monday))
    return refused(*refusal);
  return write;
}

}  // namespace tarnoveli::server::weeks
