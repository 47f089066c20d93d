/*
 * Decides the family's crowns. crown_settings_of reads the settings from the preference JSON, and
 * crown_winner ranks children for one period. crowns_due lists the periods to settle, oldest first
 * within each kind: seven days, two weeks and one month. For each period it counts every child's
 * planned lessons and the lessons done by the period's end. It gives those counts to crown_winner
 * when there are several children, and checks the target rate when there is one. It works only on
 * the rows and settings it is given.
 */
#include "family/crown_rules.hpp"

#include <cmath>
#include <cstdlib>

#include "core/calendar.hpp"
#include "core/json_reader.hpp"
#include "family/point_rules.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::family {

namespace {

constexpr int days_settled = 7, weeks_settled = 2;

int setting(const Json& pref, const char* key, int low, int high, int fallback) {
  const Json& value = field(pref, key);
  if (!value.is_number()) return fallback;
  const double number = value.get<double>();
  // NaN, infinity or a value outside low..high keeps the default rather than being clamped. A
  // value in range is rounded, so a target rate of 79.6 becomes 80.
  if (!std::isfinite(number) || number < low || number > high) return fallback;
  return static_cast<int>(std::lround(number));
}

// Ids that read entirely as finite numbers compare as numbers, others as text.
bool id_before(const std::string& a, const std::string& b) {
  const auto number = [](const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
  };
  double x = 0, y = 0;
  // Numeric only when both parse: 9 precedes 10, but 9 against 10a compares as text, putting 10a
  // first.
  if (number(a, x) && number(b, y)) return x < y;
  return a < b;
}

struct Period {
  std::string name, from, to;
  int points;
};

}  // namespace

CrownSettings crown_settings_of(const std::string& pref_payload) {
  const Json pref = Json::parse(pref_payload, nullptr, false);
  CrownSettings settings;
  if (!pref.is_object()) return settings;
  settings.target_rate = setting(pref, "crown_target_rate", 50, 100, settings.target_rate);
  settings.day_points = setting(pref, "crown_day_points", 0, 9999, settings.day_points);
  settings.week_points = setting(pref, "crown_week_points", 0, 9999, settings.week_points);
  settings.month_points = setting(pref, "crown_month_points", 0, 9999, settings.month_points);
  return settings;
}

std::string crown_winner(const std::vector<CrownCandidate>& candidates) {
  const CrownCandidate* leader = nullptr;
  for (const CrownCandidate& c : candidates) {
    // A child with nothing planned or nothing done never leads, so a list where no one has done
    // anything has no winner.
    if (c.planned <= 0 || c.done <= 0) continue;
    if (!leader) {
      leader = &c;
      continue;
    }
    // Compares done/planned by cross-multiplying instead of dividing. 3 of 4 against a leader's 2
    // of 3 gives 3*3 - 2*4 = 1, so the new child leads. A tie goes to more lessons done, then to
    // the id that id_before puts first.
    const long long share = c.done * leader->planned - leader->done * c.planned;
    if (share > 0 || (share == 0 && (c.done > leader->done ||
                                     (c.done == leader->done && id_before(c.id, leader->id)))))
      leader = &c;
  }
  return leader ? leader->id : std::string();
}

std::vector<Crown> crowns_due(const FamilyRows& rows, const CrownSettings& settings,
                              const std::string& today) {
  std::vector<Period> periods;
  // Single days from seven days back up to yesterday.
  for (int back = days_settled; back >= 1; --back) {
    const std::string day = calendar::add_days(today, -back);
    periods.push_back({"day", day, day, settings.day_points});
  }
  const std::string this_monday = calendar::monday_of(today);
  for (int back = weeks_settled; back >= 1; --back) {
    const std::string monday = calendar::add_days(this_monday, -7 * back);
    periods.push_back({"week", monday, calendar::add_days(monday, 6), settings.week_points});
  }
  // Built by cutting the text: today 2025-03-12 gives 2025-03-01. The day before that, cut the
  // same way, gives the first day of the previous month.
  const std::string this_month = today.substr(0, 8) + "01";
  const std::string last_month = calendar::add_days(this_month, -1).substr(0, 8) + "01";
  periods.push_back(
      {"month", last_month, calendar::add_days(this_month, -1), settings.month_points});

  // A lesson counts as done for a period when it was ticked by the period's end: the crown is the
  // period's, and a lesson caught up on later does not change whom it went to.
  const auto by_lesson = completions_by_lesson(rows);
  const auto done_by = [&](const Lesson& lesson, const std::string& last_day) {
    auto completion = by_lesson.find(lesson.id);
    if (completion == by_lesson.end()) return false;
    const auto at = calendar::parse_instant_ms(completion->second->completed_at);
    // A lesson with no completion, an unparsable completed_at or a tick after last_day is not done
    // for this period.
    return at && calendar::local_date(*at) <= last_day;
  };
  std::vector<Crown> crowns;
  for (const Period& period : periods) {
    // A zero-point period is skipped before anything is counted.
    if (period.points <= 0) continue;
    std::vector<CrownCandidate> candidates;
    for (const Child& child : rows.children) {
      CrownCandidate candidate{child.id, 0, 0};
      for (const LessonInRange& l : lessons_in_range(rows, child.id, period.from, period.to)) {
        ++candidate.planned;
        // A lesson counts only when it is both marked done and ticked by the period's last day.
        if (l.done && done_by(*l.lesson, period.to)) ++candidate.done;
      }
      candidates.push_back(candidate);
    }
    std::string wearer;
    // With several children the ranking decides even when the leader's rate is low. The target
    // rate applies only to a lone child, and with no children there is no crown.
    if (candidates.size() > 1) {
      wearer = crown_winner(candidates);
    } else if (candidates.size() == 1 && candidates[0].planned > 0 &&
               rate_percent(candidates[0].done, candidates[0].planned) >= settings.target_rate) {
      wearer = candidates[0].id;
    }
    if (wearer.empty()) continue;
    // The crown carries the wearer's own counts; its end is the day after the period's last day.
    for (const CrownCandidate& c : candidates) {
      if (c.id == wearer)
        crowns.push_back({wearer, period.name, period.from, calendar::add_days(period.to, 1),
                          c.planned, c.done, period.points});
    }
  }
  return crowns;
}

}  // namespace tarnoveli::server::family
