#include "exhaustive_schedule.hpp"

#include <functional>
#include <vector>

namespace tarnoveli::server::ai {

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
        draft[i] = PlacedLesson{courses[i], window.weekday, start, start + duration};
        place(i + 1);
      }
    }
  };
  place(0);
  return best;
}

}  // namespace tarnoveli::server::ai
