// The week scheduler: places every lesson a request asks for into the day windows under the
// request's rules, or proves that no placement exists and says why. Pure: no clock, no I/O.
//
// A draft is judged by one cost, smaller is better: lessons of one course on the same day cost the
// most, then a lower-priority lesson before a higher-priority one on a day, then uneven days (the
// sum of each day's lesson count squared). The search is exact (branch and bound over the day of
// each lesson and the order within a day, with the earliest start for each order), within a step
// budget that only very large requests reach.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnoveli::server::ai {

// A pause at least this long ends a run of lessons; a shorter one keeps the run going.
inline constexpr int rest_break_minutes = 15;

inline constexpr std::int64_t same_day_repeat_cost = 1'000'000'000;
inline constexpr std::int64_t priority_inversion_cost = 10'000'000;

// The rest an automatically placed lesson leaves after a lesson of `duration` minutes: 5 up to 20
// minutes, 10 from 45, in between 5 to 10 in proportion, rounded.
int auto_gap_minutes(int duration);

struct DayWindow {
  int weekday = 1;  // 1 = Monday .. 7 = Sunday
  int start = 0;    // minutes since midnight
  int end = 0;
};

struct CourseDemand {
  std::string name;
  int weekly_count = 1;
  int duration = 45;  // minutes
  int priority = 3;   // higher first
};

struct ScheduleProblem {
  std::vector<DayWindow> windows;
  int bedtime = 21 * 60 + 30;
  std::vector<CourseDemand> courses;
  std::array<bool, 8> day_off{};  // by weekday 1..7; index 0 unused
  int min_gap = 5;
  int max_consecutive = 120;
  bool no_repeat_in_a_row = false;  // two lessons of one course never follow each other on a day
};

struct PlacedLesson {
  int course = 0;  // index into ScheduleProblem::courses
  int weekday = 1;
  int start = 0;
  int end = 0;
};

struct Draft {
  std::vector<PlacedLesson> lessons;  // by weekday, then start
  std::int64_t cost = 0;
  bool proven_best = true;  // false when the step budget ran out first
};

struct Unsatisfiable {
  std::vector<std::string> reasons;
  std::vector<std::string> suggestions;
};

struct SolveLimits {
  std::int64_t max_steps = 4'000'000;
};

std::variant<Draft, Unsatisfiable> solve(const ScheduleProblem& problem, SolveLimits limits = {});

// The first rule a draft breaks (count per course, window, bedtime, day off, gap, run length,
// repeat in a row), or nullopt when it keeps them all.
std::optional<std::string> check_draft(const ScheduleProblem& problem,
                                       const std::vector<PlacedLesson>& lessons);

// The cost of any draft, as the search counts it.
std::int64_t draft_cost(const ScheduleProblem& problem, const std::vector<PlacedLesson>& lessons);

}  // namespace tarnoveli::server::ai
