// Ranking a share's competition: each participant's completions of the lessons of the plan it
// linked, within a day, an ISO week or a month of the family time zone. A completion confirmed more
// than a day after its lesson's date does not count: catching up on several days at once is what
// the competition page warns about. Pure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "family/rows.hpp"

namespace tarnoveli::server::market {

enum class Period { daily, weekly, monthly };

std::optional<Period> period_named(const std::string& name);

struct DateRange {
  std::string from, to;  // both included, YYYY-MM-DD
};

DateRange period_range(Period period, const std::string& today);

struct Participant {
  std::string pseudonym;
  std::string child_id;  // shown only to its own family
  bool own = false;      // of the asking account
  long long joined_at = 0;
  std::string plan_id;
  const family::FamilyRows* rows = nullptr;
};

struct BoardRow {
  int rank = 0;
  std::string user_id, child_id;
  long long completed = 0;
};

// `local_date_of` gives the family-time-zone date of a completion time ("" when unreadable).
std::vector<BoardRow> rank_participants(
    const std::vector<Participant>& participants, const DateRange& range,
    const std::function<std::string(const std::string&)>& local_date_of);

}  // namespace tarnoveli::server::market
