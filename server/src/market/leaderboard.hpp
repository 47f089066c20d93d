// Ranking a share's competition: each participant's completions of the share's lessons, within a
// day, an ISO week or a month of the family time zone. The share's lessons are those of each week
// the child put it to use, from the day of use on, and their copies into the weeks after (a week
// rolled forward copies the week before it). A completion counts when it was made after joining
// and confirmed on its lesson's day or the day after: catching up on several days at once is what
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

// A week the child put the share to use in.
struct Joined {
  std::string plan_id;
  long long joined_at = 0;  // ms since the epoch
};

// One child of one family, however many weeks it put the share to use in.
struct Participant {
  std::string pseudonym;
  std::string child_id;     // shown only to its own family
  bool own = false;         // of the asking account
  long long joined_at = 0;  // the first use: ties keep the order of joining
  std::vector<Joined> weeks;
  const family::FamilyRows* rows = nullptr;
};

// A moment as the board reads it: its instant and its date in the family time zone.
struct Moment {
  long long ms = 0;
  std::string date;
};

struct BoardRow {
  int rank = 0;
  std::string user_id, child_id;
  long long completed = 0;
};

// `moment_of` reads a completion time (none when unreadable), `date_of` gives the family-time-zone
// date of an instant. Participants without a counted completion are left off the board.
std::vector<BoardRow> rank_participants(
    const std::vector<Participant>& participants, const DateRange& range,
    const std::function<std::optional<Moment>(const std::string&)>& moment_of,
    const std::function<std::string(long long)>& date_of);

}  // namespace tarnoveli::server::market
