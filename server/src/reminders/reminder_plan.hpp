// The reminder list of an account: for every open lesson from today to 14 days ahead, one
// reminder per lead, with its state by the server's time. Pure: rows, leads and time in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "family/rows.hpp"

namespace tarnoveli::server::reminders {

inline constexpr int horizon_days = 14;
inline constexpr int max_leads = 5;
inline constexpr int max_lead_minutes = 120;

struct Reminder {
  std::string notification_key;  // stable per (lesson, date, lead)
  std::string state;             // pending | due | missed
  std::string lesson_date;
  std::string start_time;
  std::int64_t start_ms = 0;  // the lesson's start in the family's zone, as an instant
  std::int64_t remind_at_ms = 0;
  std::string lesson_id;  // empty for a lesson inherited from an earlier week (it has no row)
  std::string child_id;
  std::string child_name;
  std::string course_name;
};

// The leads the preference row's payload asks for, as the web UI shows them: the list
// `remind_leads_minutes` (at most five, each rounded and clamped to 0..120), else the one value
// `remind_lead_minutes`, else 10, 5 and 0 (fixtures/family-rules/leads.json).
std::vector<int> asked_leads(const Json* preferences);

// The leads reminders are made for: the asked leads, a repeated one once.
std::vector<int> reminder_leads(const Json* preferences);

// Local time of the family's zone, injected so tests choose it.
struct FamilyTime {
  std::function<std::string(std::int64_t ms)> date_of;
  std::function<std::optional<std::int64_t>(const std::string& date, const std::string& time)>
      instant_of;
};

// The Mondays of the weeks from today's to the one of the list's last day; none for a day that is
// not a date.
std::vector<std::string> window_mondays(const std::string& today);

// The plans the list's weeks show for any child, their own or inherited: only these plans' lessons
// can be listed. `rows` needs the children and plans only.
std::set<std::string> plans_shown(const family::FamilyRows& rows, std::int64_t now_ms,
                                  const FamilyTime& time);

// Ordered by reminder time, then key.
std::vector<Reminder> plan_reminders(const family::FamilyRows& rows, const std::vector<int>& leads,
                                     std::int64_t now_ms, const FamilyTime& time);

}  // namespace tarnoveli::server::reminders
