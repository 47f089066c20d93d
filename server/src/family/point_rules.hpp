// A child's points over the family rows: one earning per completion, one settlement per finished
// week of an own plan, the running ledger with the stored movements, and range statistics. Only
// manual changes, redemptions and promise rewards are stored rows; the rest is derived here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "family/rows.hpp"

namespace tarnoveli::server::family {

inline constexpr int points_per_yuan = 10;

// completed / planned as a whole percent, halves up, in integers; 0 when nothing is planned.
int rate_percent(long long completed, long long planned);

// A settled week's change: the rate above 60, else the rate minus 60.
int settlement_change(int rate);

struct Achievement {
  std::string week_start_date;
  long long planned = 0;
  long long completed = 0;
  int rate = 0;
  int points_change = 0;
  std::string settled_at;  // the next Monday + "T00:00:00"
};

// Weeks of the child's own plans that ended before `today`, newest first.
std::vector<Achievement> weekly_settlements(const FamilyRows& rows, const std::string& child_id,
                                            const std::string& today);

struct LedgerEntry {
  std::string id;
  std::string entry_type;
  double delta = 0;
  std::optional<std::string> note;
  std::string created_at;
  std::optional<std::string> source_table;  // "derived" for derived entries
  std::optional<std::string> source_id;     // derived entries only
  double balance_after = 0;
};

struct Ledger {
  double balance = 0;
  double redeemed_total = 0;
  std::vector<LedgerEntry> entries;  // oldest first, by created_at then id
};

// Every stored and derived entry with its running balance. `now` stands in for a completion
// without a time.
Ledger full_ledger(const FamilyRows& rows, const std::string& child_id, const std::string& today,
                   const std::string& now);

struct CourseTally {
  std::string course_name;
  long long planned = 0;
  long long completed = 0;
  double points = 0;  // of the done lessons
};

struct CategoryTally {
  std::string category_name;  // "未分类" without a known category
  long long planned = 0;
  long long completed = 0;
};

struct RangeStats {
  long long planned = 0;
  long long completed = 0;
  int rate = 0;
  double planned_minutes = 0;
  double completed_minutes = 0;
  std::vector<CourseTally> by_course;  // most planned first, then first occurrence
  std::vector<CategoryTally> by_category;
};

RangeStats range_stats(const FamilyRows& rows, const std::string& child_id, const std::string& from,
                       const std::string& to);

}  // namespace tarnoveli::server::family
