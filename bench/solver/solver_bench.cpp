// The week scheduler against the exhaustive reference on a case both finish (same best cost, and
// the time ratio), and the scheduler alone on a realistic week: 7 days, 6 courses of 4 lessons.
#include <chrono>
#include <cstdio>

#include "ai/solver.hpp"
#include "exhaustive_schedule.hpp"

using namespace tarnoveli::server::ai;

namespace {

// Returns the mean wall time of one call, averaged over times calls.
template <class F>
double seconds_of(F&& run, int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / times;
}

}  // namespace

int main() {
  ScheduleProblem small;
  small.windows = {{1, 18 * 60, 19 * 60 + 10}, {2, 18 * 60, 19 * 60 + 10}};
  small.courses = {{"数学", 2, 25, 5}, {"英语", 2, 20, 3}};
  small.min_gap = 5;
  small.max_consecutive = 60;
  // Stays -1 unless solve returns a Draft.
  std::int64_t solver_cost = -1;
  const double solver_s = seconds_of(
      [&] {
        auto answer = solve(small);
        if (auto* draft = std::get_if<Draft>(&answer)) solver_cost = draft->cost;
      },
      200);
  std::optional<std::int64_t> best;
  // The exhaustive search is timed once, while the solver runs 200 times, because the solver's
  // single run is much shorter.
  const double exhaustive_s = seconds_of([&] { best = exhaustive_best_cost(small); }, 1);
  std::printf(
      "small case: solver cost %lld, exhaustive cost %lld, solver %.6f s, exhaustive %.3f s, %.0fx "
      "faster\n",
      static_cast<long long>(solver_cost), static_cast<long long>(best.value_or(-1)), solver_s,
      exhaustive_s, exhaustive_s / solver_s);

  ScheduleProblem week;
  for (int day = 1; day <= 7; ++day) week.windows.push_back({day, 18 * 60, 21 * 60});
  const char* names[] = {"语文", "数学", "英语", "科学", "阅读", "钢琴"};
  // Six courses of 4 lessons each; the third value cycles 25, 30, 35 and the fourth cycles 1 to 5.
  for (int c = 0; c < 6; ++c) week.courses.push_back({names[c], 4, 25 + 5 * (c % 3), 1 + c % 5});
  bool proven = false;
  const double week_s = seconds_of(
      [&] {
        auto answer = solve(week);
        proven = std::holds_alternative<Draft>(answer) && std::get<Draft>(answer).proven_best;
      },
      5);
  std::printf("realistic week (24 lessons): %.4f s, best proven: %s\n", week_s,
              proven ? "yes" : "no");
  // Exits with 0 only when the solver's cost equals the exhaustive best. If the exhaustive search
  // finds nothing, -2 cannot match, so the exit is 1.
  return solver_cost == best.value_or(-2) ? 0 : 1;
}
