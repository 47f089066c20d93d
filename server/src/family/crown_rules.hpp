// Crowns: who wears the crown of a day, an ISO week or a month, and what it pays. With several
// children the first of the period wears it (the larger share of lessons done, then more done,
// then the smaller id); a single child wears it by reaching the family's target rate. Pure.
#pragma once

#include <string>
#include <vector>

#include "family/rows.hpp"

namespace tarnoveli::server::family {

// The family's crown settings, as the settings centre stores them in the preference row.
struct CrownSettings {
  int target_rate = 80;  // percent, for a single child
  int day_points = 5, week_points = 5, month_points = 5;
};

// The settings of a preference row's JSON text; a field missing or out of range keeps its default.
CrownSettings crown_settings_of(const std::string& pref_payload);

struct CrownCandidate {
  std::string id;
  long long planned = 0, done = 0;
};

// The winner among children with lessons done, as the Today page names the day's crown; "" for
// none.
std::string crown_winner(const std::vector<CrownCandidate>& candidates);

struct Crown {
  std::string child_id;
  std::string period;      // "day", "week" or "month"
  std::string crown_date;  // the day; the week's Monday; the month's first day
  std::string ends;        // the day after the period
  long long planned = 0, completed = 0;
  int points = 0;
};

// The crowns of the periods that ended before `today` and lately enough to settle now: the seven
// days before it, the two weeks before its week and the month before its month. A lesson counts as
// done when it was ticked by the period's last day (family time zone). A period whose crown pays 0
// points gives none.
std::vector<Crown> crowns_due(const FamilyRows& rows, const CrownSettings& settings,
                              const std::string& today);

}  // namespace tarnoveli::server::family
