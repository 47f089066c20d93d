#include "exhaustive_schedule.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace tarnoveli::server::ai {

namespace {

// Two lessons of one day that overlap, or leave less than the rest after the earlier one, break
// the rules whatever else the day holds: nothing fits between them.
bool clash(const ScheduleProblem& problem, const PlacedLesson& a, const PlacedLesson& b) {
  if (a.weekday != b.weekday) return false;
  const PlacedLesson& first = a.start <= b.start ? a : b;
  const PlacedLesson& second = a.start <= b.start ? b : a;
  const int rest = std::max(problem.min_gap, auto_gap_minutes(first.end - first.start));
  return second.start < first.end + rest;
}

}  // namespace

std::optional<std::int64_t> exhaustive_best_cost(const ScheduleProblem& problem) {
  std::vector<int> courses;
  for (int c = 0; c < static_cast<int>(problem.courses.size()); ++c) {
    for (int k = 0; k < problem.courses[c].weekly_count; ++k) courses.push_back(c);
  }
  std::optional<std::int64_t> best;
  std::vector<PlacedLesson> draft(courses.size());
  std::function<void(std::size_t)> place = [&](std::size_t i) {
    if (i == courses.size()) {
      if (check_draft(problem, draft)) return;
      const std::int64_t cost = draft_cost(problem, draft);
      if (!best || cost < *best) best = cost;
      return;
    }
    const int duration = problem.courses[courses[i]].duration;
    for (const DayWindow& window : problem.windows) {
      for (int start = window.start; start + duration <= window.end; ++start) {
        const PlacedLesson lesson{courses[i], window.weekday, start, start + duration};
        // Lessons of one course are interchangeable: each placement is tried once, in day and
        // start order.
        if (i > 0 && courses[i - 1] == courses[i] &&
            std::make_pair(lesson.weekday, lesson.start) <=
                std::make_pair(draft[i - 1].weekday, draft[i - 1].start))
          continue;
        bool clashes = false;
        for (std::size_t j = 0; j < i && !clashes; ++j) clashes = clash(problem, draft[j], lesson);
        if (clashes) continue;
        draft[i] = lesson;
        place(i + 1);
      }
    }
  };
  place(0);
  return best;
}

}  // namespace tarnoveli::server::ai
