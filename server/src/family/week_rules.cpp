/*
 * Decides which plan and lessons a child's week shows, and checks a week's lessons before they are
 * stored. A week shows the child's own active plan for that Monday, else the latest earlier one
 * with its lessons moved into this week and marked inherited; roll_forward turns that inheritance
 * into real plan and lesson rows with derived ids, one plan per missing week. When two active
 * plans share a Monday, the first by id is shown and the rest are shadowed, which lessons_in_range
 * and the point rules skip. check_week returns the first bad lesson input it meets, then any pair
 * of same-day lessons too close together.
 */
#include "family/week_rules.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/calendar.hpp"
#include "family/row_ids.hpp"

namespace tarnoveli::server::family {

namespace {

// Only active plans of the child count anywhere in these rules.
bool active_of(const WeekPlan& plan, const std::string& child_id) {
  return plan.child_id == child_id && plan.status == "active";
}

// First match in id order, the same plan shadowed_plan_ids leaves unshadowed.
const WeekPlan* own_plan(const FamilyRows& rows, const std::string& child_id,
                         const std::string& monday) {
  for (const WeekPlan& plan : rows.plans) {
    if (active_of(plan, child_id) && plan.week_start_date == monday) return &plan;
  }
  return nullptr;
}

// The plan with the greatest Monday before `monday`; the first in id order among equals.
const WeekPlan* latest_earlier_plan(const FamilyRows& rows, const std::string& child_id,
                                    const std::string& monday) {
  const WeekPlan* best = nullptr;
  for (const WeekPlan& plan : rows.plans) {
    if (!active_of(plan, child_id) || !(plan.week_start_date < monday)) continue;
    // Comparing Mondays as text works because they are YYYY-MM-DD.
    if (best == nullptr || plan.week_start_date > best->week_start_date) best = &plan;
  }
  return best;
}

// Every lesson naming the plan is returned, whatever its child, in lesson id order.
std::vector<const Lesson*> lessons_of_plan(const FamilyRows& rows, const std::string& plan_id) {
  std::vector<const Lesson*> out;
  for (const Lesson& lesson : rows.lessons) {
    if (lesson.week_plan_id == plan_id) out.push_back(&lesson);
  }
  return out;
}

std::string lesson_date_in(const std::string& monday, double week_day) {
  // week_day 1 is the Monday itself and 3 is two days later; the cast drops any fraction of a
  // non-whole day.
  return calendar::add_days(monday, static_cast<long>(week_day) - 1);
}

}  // namespace

const WeekPlan* plan_for_week(const FamilyRows& rows, const std::string& child_id,
                              const std::string& monday) {
  if (const WeekPlan* own = own_plan(rows, child_id, monday)) return own;
  return latest_earlier_plan(rows, child_id, monday);
}

WeekView week_view(const FamilyRows& rows, const std::string& child_id, const std::string& monday) {
  WeekView view{monday, std::nullopt, {}};
  const WeekPlan* plan = plan_for_week(rows, child_id, monday);
  if (plan == nullptr) return view;
  // An earlier plan shown for this week is a template: no plan id, no lesson ids and no
  // completions are exposed for it.
  const bool inherited = plan->week_start_date != monday;
  if (!inherited) view.plan_id = plan->id;
  std::map<std::string_view, const Completion*> done;
  // Left empty for an inherited plan, so none of its lessons shows as completed.
  if (!inherited) done = completions_by_lesson(rows);
  for (const Lesson* lesson : lessons_of_plan(rows, plan->id)) {
    LessonView out;
    if (!inherited) out.id = lesson->id;
    out.course_id = lesson->course_id;
    out.course_name = lesson->course_name;
    out.week_day = lesson->week_day;
    out.lesson_date = inherited ? lesson_date_in(monday, lesson->week_day) : lesson->lesson_date;
    out.start_time = lesson->start_time;
    out.end_time = lesson->end_time;
    out.duration_minutes = lesson->duration_minutes;
    out.points = lesson->points;
    if (auto it = done.find(lesson->id); it != done.end()) {
      out.completed = true;
      // An empty completed_at leaves the optional unset, while completed is still true.
      if (!it->second->completed_at.empty()) out.completed_at = it->second->completed_at;
    }
    out.inherited = inherited;
    view.lessons.push_back(std::move(out));
  }
  // Ordered by day, then by start text; zero-padded HH:MM texts sort as times.
  std::stable_sort(view.lessons.begin(), view.lessons.end(),
                   [](const LessonView& a, const LessonView& b) {
                     if (a.week_day != b.week_day) return a.week_day < b.week_day;
                     return a.start_time < b.start_time;
                   });
  return view;
}

std::set<std::string_view> shadowed_plan_ids(const FamilyRows& rows, const std::string& child_id) {
  // Plans are in id order, so the first of a week is the one shown.
  std::set<std::string_view> weeks;
  std::set<std::string_view> shadowed;
  for (const WeekPlan& plan : rows.plans) {
    // insert returns false for a Monday already seen, so every later plan of that week is
    // shadowed.
    if (active_of(plan, child_id) && !weeks.insert(plan.week_start_date).second) {
      shadowed.insert(plan.id);
    }
  }
  return shadowed;
}

std::map<std::string_view, const Completion*> completions_by_lesson(const FamilyRows& rows) {
  std::map<std::string_view, const Completion*> done;
  // Later completions overwrite earlier ones, so the last by id stands for a lesson.
  for (const Completion& c : rows.completions) done[c.lesson_id] = &c;
  return done;
}

std::vector<PlanCopy> roll_forward(const FamilyRows& rows, const std::string& child_id,
                                   const std::string& monday, const std::string& current_monday) {
  std::vector<PlanCopy> copies;
  // Future weeks are never materialised, and a week that already has its own plan is left alone.
  if (monday > current_monday || own_plan(rows, child_id, monday) != nullptr) return copies;
  const WeekPlan* source = latest_earlier_plan(rows, child_id, monday);
  if (source == nullptr) return copies;
  std::vector<Lesson> previous;
  for (const Lesson* l : lessons_of_plan(rows, source->id)) previous.push_back(*l);
  // Each week from the source's next Monday up to and including `monday` gets a copy, e.g. a
  // source three weeks back yields three copies; an empty date from add_days stops the loop.
  for (std::string week = calendar::add_days(source->week_start_date, 7);
       !week.empty() && week <= monday; week = calendar::add_days(week, 7)) {
    // Derived ids make two devices rolling the same week forward write the same plan and lesson
    // rows.
    PlanCopy copy{{week_plan_id_of(child_id, week), child_id, week, "active"}, {}};
    for (const Lesson& l : previous) {
      copy.lessons.push_back({copied_lesson_id_of(copy.plan.id, l.id), copy.plan.id, child_id,
                              lesson_date_in(week, l.week_day), l.week_day, l.course_id,
                              l.course_name, l.start_time, l.end_time, l.duration_minutes,
                              l.points});
    }
    // Each copy is built from the previous copy, so later lesson ids chain from the copies, not
    // from the source.
    previous = copy.lessons;
    copies.push_back(std::move(copy));
  }
  return copies;
}

std::vector<LessonInRange> lessons_in_range(const FamilyRows& rows, const std::string& child_id,
                                            const std::string& from, const std::string& to) {
  // Hidden second plans and inactive plans are excluded through plan_ids.
  const std::set<std::string_view> shadowed = shadowed_plan_ids(rows, child_id);
  std::set<std::string_view> plan_ids;
  for (const WeekPlan& plan : rows.plans) {
    if (active_of(plan, child_id) && !shadowed.contains(plan.id)) plan_ids.insert(plan.id);
  }
  std::set<std::string_view> done;
  for (const Completion& c : rows.completions) done.insert(c.lesson_id);
  std::vector<LessonInRange> out;
  for (const Lesson& l : rows.lessons) {
    if (l.child_id != child_id || !plan_ids.contains(l.week_plan_id)) continue;
    // from and to are both inclusive, compared as date texts.
    if (l.lesson_date < from || l.lesson_date > to) continue;
    out.push_back({&l, done.contains(l.id)});
  }
  return out;
}

namespace {

// 2.5 prints as "2.5": to_string gives six decimals, and the trailing zeros are cut.
std::string number_text(double value) {
  if (std::fabs(value) < 1e15 && value == std::floor(value)) {
    return std::to_string(static_cast<long long>(value));
  }
  std::string out = std::to_string(value);
  out.erase(out.find_last_not_of('0') + 1);
  return out;
}

std::vector<ScheduleConflict> schedule_conflicts(const std::vector<LessonInput>& lessons,
                                                 const std::string& monday) {
  // Days in the order their first lesson stands in the input.
  std::vector<std::pair<double, std::vector<const LessonInput*>>> days;
  // Groups lessons by week_day with a linear search per lesson.
  for (const LessonInput& lesson : lessons) {
    auto it = std::find_if(days.begin(), days.end(),
                           [&](const auto& day) { return day.first == lesson.week_day; });
    if (it == days.end()) {
      days.push_back({lesson.week_day, {&lesson}});
    } else {
      it->second.push_back(&lesson);
    }
  }
  std::vector<ScheduleConflict> conflicts;
  for (auto& [day, list] : days) {
    // Sorted by start minutes, stable so equal starts keep input order.
    std::stable_sort(list.begin(), list.end(), [](const LessonInput* a, const LessonInput* b) {
      return calendar::hhmm_to_minutes(a->start_time) < calendar::hhmm_to_minutes(b->start_time);
    });
    // Only neighbours in start order are compared: a lesson conflicts when the one before it ends
    // less than min_gap_minutes before it starts, e.g. an end at 540 and a start at 545 conflict
    // whenever the gap is above 5.
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (calendar::hhmm_to_minutes(list[i - 1]->end_time) + min_gap_minutes >
          calendar::hhmm_to_minutes(list[i]->start_time)) {
        // Each conflict is reported on the later lesson of the pair, dated in the checked week.
        conflicts.push_back({lesson_date_in(monday, day), list[i]->start_time, list[i]->end_time});
      }
    }
  }
  return conflicts;
}

}  // namespace

std::optional<WeekRefusal> check_week(const std::vector<LessonInput>& lessons,
                                      const std::set<std::string>& stored_lesson_ids,
                                      const std::set<std::string>& course_ids,
                                      const std::string& monday) {
  // Checks run lesson by lesson in input order and return the first refusal, so later lessons are
  // not looked at.
  std::set<std::string> seen;
  for (const LessonInput& lesson : lessons) {
    // Lessons without an id are new and skip both id checks.
    if (lesson.id && !lesson.id->empty()) {
      if (!seen.insert(*lesson.id).second) {
        return WeekRefusal{"42200", "课次 id 重复：" + *lesson.id, {}};
      }
      if (!stored_lesson_ids.contains(*lesson.id)) {
        return WeekRefusal{"42200", "该课次不在本周课表中：" + *lesson.id, {}};
      }
    }
    // A missing or empty course id is allowed; a non-empty one must be a known course.
    if (lesson.course_id && !lesson.course_id->empty() && !course_ids.contains(*lesson.course_id)) {
      return WeekRefusal{"42200", "课程不存在或已删除", {}};
    }
    const double start = calendar::hhmm_to_minutes(lesson.start_time);
    const double end = calendar::hhmm_to_minutes(lesson.end_time);
    // "24:15" is past midnight as surely as "00:15" is.
    if (end <= start || end >= 24 * 60) {
      return WeekRefusal{
          "42210", lesson.course_name + "：结束时间必须晚于开始时间（不支持跨午夜）", {}};
    }
    // Duration must equal the span exactly: 09:00 to 09:45 needs duration_minutes 45.
    if (lesson.duration_minutes != end - start) {
      return WeekRefusal{"42210",
                         lesson.course_name + "：时长 " + number_text(lesson.duration_minutes) +
                             " 分钟与起止时间不符",
                         {}};
    }
  }
  // The gap check runs only once every lesson has passed the single-lesson checks.
  std::vector<ScheduleConflict> conflicts = schedule_conflicts(lessons, monday);
  if (!conflicts.empty()) {
    return WeekRefusal{
        "SCHEDULE_CONFLICT",
        "课程时间冲突或与相邻课程间隔不足 " + std::to_string(min_gap_minutes) + " 分钟",
        std::move(conflicts)};
  }
  return std::nullopt;
}

}  // namespace tarnoveli::server::family
