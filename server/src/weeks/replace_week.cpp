#include "weeks/replace_week.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/calendar.hpp"
#include "core/error_codes.hpp"
#include "family/row_ids.hpp"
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
  if (refusal.code == "SCHEDULE_CONFLICT")
    return Failure::of(codes::schedule_conflict, refusal.message);
  if (refusal.code == "42210") return Failure::of(codes::lesson_times_invalid, refusal.message);
  return Failure::invalid(refusal.message);
}

bool same_slot(const family::Lesson& done, const LessonInput& lesson) {
  return static_cast<int>(done.week_day) == lesson.week_day &&
         done.course_name == lesson.course_name && done.start_time == lesson.start_time &&
         done.end_time == lesson.end_time;
}

// Overlapping, or closer than the rest gap the week checks ask for.
bool too_close(const family::Lesson& done, const LessonInput& lesson) {
  if (static_cast<int>(done.week_day) != lesson.week_day) return false;
  const double start = calendar::hhmm_to_minutes(lesson.start_time);
  const double end = calendar::hhmm_to_minutes(lesson.end_time);
  return start < calendar::hhmm_to_minutes(done.end_time) + family::min_gap_minutes &&
         calendar::hhmm_to_minutes(done.start_time) < end + family::min_gap_minutes;
}

// The week day of `today` in the week of `monday`: 1 before the week, 8 after it.
int first_day_from(const std::string& monday, const std::string& today) {
  if (today <= monday) return 1;
  const auto from = calendar::day_number(monday), to = calendar::day_number(today);
  if (!from || !to) return 1;
  return static_cast<int>(std::min<long>(*to - *from, 7)) + 1;
}

struct Beside {
  std::vector<const LessonInput*> placed;
  bool whole = true;  // from the first day on, the week holds the source's lessons and no others
};

// The written lessons that go beside the kept ones, from the first day on: one that is a kept
// lesson again (same day, times and course) is that lesson, and one that would clash with a kept
// lesson gives way to it.
Beside lessons_beside(const std::vector<const family::Lesson*>& kept,
                      const std::vector<LessonInput>& lessons, int first_day) {
  std::vector<bool> matched(kept.size(), false);
  Beside beside;
  for (const LessonInput& lesson : lessons) {
    if (lesson.week_day < first_day) continue;
    bool stays_out = false, is_kept = false;
    for (std::size_t i = 0; i < kept.size() && !stays_out; ++i) {
      if (!matched[i] && same_slot(*kept[i], lesson)) {
        matched[i] = true;
        stays_out = is_kept = true;
      }
    }
    for (const family::Lesson* done : kept) stays_out = stays_out || too_close(*done, lesson);
    if (!stays_out) beside.placed.push_back(&lesson);
    if (stays_out && !is_kept) beside.whole = false;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!matched[i] && kept[i]->week_day >= first_day) beside.whole = false;
  }
  return beside;
}

}  // namespace

const family::WeekPlan* own_plan(const family::FamilyRows& rows, const std::string& child_id,
                                 const std::string& monday) {
  const family::WeekPlan* plan = family::plan_for_week(rows, child_id, monday);
  return plan && plan->week_start_date == monday ? plan : nullptr;
}

Result<WeekWrite> replace_week(const WeekRows& rows, const std::string& child_id,
                               const std::string& monday, const std::string& today,
                               const std::vector<LessonInput>& lessons, const std::string& source,
                               const std::string& source_id,
                               const std::function<std::string()>& new_id) {
  WeekWrite write;
  auto& ops = write.operations;
  write.first_day = first_day_from(monday, today);
  // The days already past stay as they were: a lesson written there could only be missed. The
  // lessons already done stay with their completions, so no points the child earned vanish; only
  // the rest of the week is replaced.
  std::vector<const family::Lesson*> kept;
  std::vector<std::string> replaced;
  if (const family::WeekPlan* plan = own_plan(rows.family, child_id, monday)) {
    write.plan_id = plan->id;
    std::set<std::string> done;
    for (const family::Completion& completion : rows.family.completions)
      done.insert(completion.lesson_id);
    for (const family::Lesson& lesson : rows.family.lessons) {
      if (lesson.week_plan_id != plan->id) continue;
      if (done.count(lesson.id) != 0 || lesson.week_day < write.first_day)
        kept.push_back(&lesson);
      else
        replaced.push_back(lesson.id);
    }
  } else {
    // The id a device's save or roll-forward of this week gives its plan too, so that a device
    // writing the week before it heard of this write adds to the same plan instead of a second one.
    write.plan_id = family::week_plan_id_of(child_id, monday);
    ops.push_back(
        operation(sync::Action::create, "week_plan", write.plan_id,
                  Json{{"child_id", child_id}, {"week_start_date", monday}, {"status", "active"}}));
  }
  std::set<std::string> kept_ids;
  for (const family::Lesson* lesson : kept) {
    kept_ids.insert(lesson->id);
    // Stored already: its course may have been deleted since, which refuses only new lessons.
    write.lessons.push_back(family::LessonInput{
        lesson->id, std::nullopt, lesson->course_name, lesson->week_day, lesson->start_time,
        lesson->end_time, lesson->duration_minutes, lesson->points});
  }
  const Beside beside = lessons_beside(kept, lessons, write.first_day);
  write.whole = beside.whole;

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
  std::set<std::string> written_ids;
  for (const LessonInput* placed_lesson : beside.placed) {
    const LessonInput& lesson = *placed_lesson;
    // Each lesson of the source has its own id in this plan: the same source written again writes
    // the same rows. A done lesson moved onto such an id since keeps it.
    std::string lesson_id = family::copied_lesson_id_of(
        write.plan_id,
        source + ":" + source_id + ":" + std::to_string(placed_lesson - lessons.data()));
    if (kept_ids.count(lesson_id) != 0) lesson_id = new_id();
    written_ids.insert(lesson_id);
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
    ops.push_back(operation(sync::Action::create, "lesson", lesson_id,
                            Json{{"week_plan_id", write.plan_id},
                                 {"child_id", child_id},
                                 {"lesson_date", calendar::add_days(monday, lesson.week_day - 1)},
                                 {"week_day", lesson.week_day},
                                 {"duration_minutes", lesson.duration_minutes},
                                 {"points", points},
                                 {"course_id", course.first},
                                 {"course_name", lesson.course_name},
                                 {"start_time", lesson.start_time},
                                 {"end_time", lesson.end_time}}));
  }
  for (const std::string& id : replaced) {
    if (written_ids.count(id) == 0)
      ops.push_back(operation(sync::Action::remove, "lesson", id, Json::object()));
  }
  if (auto refusal = family::check_week(write.lessons, kept_ids, course_ids, monday))
    return refused(*refusal);
  return write;
}

}  // namespace tarnoveli::server::weeks
