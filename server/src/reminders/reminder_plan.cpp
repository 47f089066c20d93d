/*
 * Plans lesson reminders for a family over a window that runs from today to horizon_days ahead.
 * The reminder leads, in minutes before each lesson's start, come from the preferences JSON and
 * are cleaned and de-duplicated. plan_reminders walks each child's weekly view for every Monday in
 * the window. It makes one reminder per lesson and lead, labels each pending, due or missed
 * against the current time, and sorts them by reminder time.
 */
#include "reminders/reminder_plan.hpp"

#include <algorithm>
#include <cmath>

#include "core/calendar.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::reminders {

namespace {

std::vector<int> default_leads() { return {10, 5, 0}; }

// A lead as the settings page keeps it: a finite number rounded and clamped, anything else 0.
int lead_of(const Json& value) {
  if (!value.is_number()) return 0;
  const double minutes = value.get<double>();
  if (!std::isfinite(minutes)) return 0;
  // For example 7.6 gives 8, -3 gives 0, and anything above max_lead_minutes gives
  // max_lead_minutes.
  return static_cast<int>(std::clamp(std::round(minutes), 0.0, double(max_lead_minutes)));
}

std::string key_of(const family::LessonView& lesson, const std::string& child_id, int lead) {
  // A lesson without its own row (inherited) is named by what makes it unique in its week.
  const std::string lesson_part =
      lesson.id ? *lesson.id
                : "inherited:" + child_id + ":" + lesson.start_time + ":" + lesson.course_name;
  // The key joins the lesson part, its date and the lead, so each lesson, date and lead has one
  // key across runs.
  return lesson_part + ":" + lesson.lesson_date + ":" + std::to_string(lead);
}

}  // namespace

std::vector<int> asked_leads(const Json* preferences) {
  if (preferences == nullptr || !preferences->is_object()) return default_leads();
  std::vector<int> leads;
  const auto list = preferences->find("remind_leads_minutes");
  // A list of leads takes priority over the single-lead field. It is cut off at max_leads entries,
  // and each non-number in it becomes 0 rather than being dropped.
  if (list != preferences->end() && list->is_array()) {
    for (const Json& value : *list) {
      if (leads.size() == static_cast<std::size_t>(max_leads)) break;
      leads.push_back(lead_of(value));
    }
  } else if (const auto one = preferences->find("remind_lead_minutes");
             one != preferences->end() && one->is_number()) {
    leads.push_back(lead_of(*one));
  }
  // An empty list, or neither field, falls back to leads of 10, 5 and 0 minutes.
  return leads.empty() ? default_leads() : leads;
}

std::vector<int> reminder_leads(const Json* preferences) {
  std::vector<int> unique;
  for (int lead : asked_leads(preferences)) {
    // Keeps the first occurrence in order, so [5, 10, 5] becomes [5, 10].
    if (std::find(unique.begin(), unique.end(), lead) == unique.end()) unique.push_back(lead);
  }
  return unique;
}

std::vector<std::string> window_mondays(const std::string& today) {
  const std::string last_day = calendar::add_days(today, horizon_days);
  std::vector<std::string> mondays;
  // Starts at the Monday of today's week, so the first week can begin before today. Stopping at an
  // empty Monday ends the loop if the calendar helpers return an empty date. The <= comparison
  // relies on the date strings sorting in calendar order.
  for (std::string monday = calendar::monday_of(today); !monday.empty() && monday <= last_day;
       monday = calendar::add_days(monday, 7))
    mondays.push_back(monday);
  return mondays;
}

std::set<std::string> plans_shown(const family::FamilyRows& rows, std::int64_t now_ms,
                                  const FamilyTime& time) {
  const std::vector<std::string> mondays = window_mondays(time.date_of(now_ms));
  std::set<std::string> plans;
  for (const family::Child& child : rows.children) {
    for (const std::string& monday : mondays) {
      // Weeks with no plan are skipped, and a plan covering several weeks is counted once in the
      // set.
      if (const family::WeekPlan* plan = family::plan_for_week(rows, child.id, monday))
        plans.insert(plan->id);
    }
  }
  return plans;
}

std::vector<Reminder> plan_reminders(const family::FamilyRows& rows, const std::vector<int>& leads,
                                     std::int64_t now_ms, const FamilyTime& time) {
  const std::string today = time.date_of(now_ms);
  const std::string last_day = calendar::add_days(today, horizon_days);
  const std::vector<std::string> mondays = window_mondays(today);
  std::vector<Reminder> out;
  for (const family::Child& child : rows.children) {
    for (const std::string& monday : mondays) {
      for (const family::LessonView& lesson : family::week_view(rows, child.id, monday).lessons) {
        // The window weeks can reach past both ends of the range, so lessons before today or after
        // last_day are filtered out here.
        if (lesson.completed || lesson.lesson_date < today || lesson.lesson_date > last_day)
          continue;
        const auto start = time.instant_of(lesson.lesson_date, lesson.start_time);
        if (!start) continue;
        // The end defaults to start plus the duration; a parsable end_time replaces it only if it
        // lies after the start.
        std::int64_t end = *start + static_cast<std::int64_t>(lesson.duration_minutes * 60'000);
        if (auto until = time.instant_of(lesson.lesson_date, lesson.end_time);
            until && *until > *start)
          end = *until;
        for (int lead : leads) {
          Reminder reminder;
          reminder.notification_key = key_of(lesson, child.id, lead);
          reminder.start_ms = *start;
          reminder.remind_at_ms = *start - static_cast<std::int64_t>(lead) * 60'000;
          // Reminders are pending before their time and due until the lesson ends, then missed.
          // With a 10:00 start, a 10-minute lead and 09:55 now, the reminder at 09:50 is due. The
          // +1 keeps a zero-length lesson due up to its start.
          reminder.state = now_ms < reminder.remind_at_ms       ? "pending"
                           : now_ms < std::max(end, *start + 1) ? "due"
                                                                : "missed";
          reminder.lesson_date = lesson.lesson_date;
          reminder.start_time = lesson.start_time;
          reminder.lesson_id = lesson.id.value_or("");
          reminder.child_id = child.id;
          reminder.child_name = child.name;
          reminder.course_name = lesson.course_name;
          out.push_back(std::move(reminder));
        }
      }
    }
  }
  // Ties on reminder time are broken by key, so the order is stable from run to run.
  std::sort(out.begin(), out.end(), [](const Reminder& a, const Reminder& b) {
    return a.remind_at_ms != b.remind_at_ms ? a.remind_at_ms < b.remind_at_ms
                                            : a.notification_key < b.notification_key;
  });
  return out;
}

}  // namespace tarnoveli::server::reminders
