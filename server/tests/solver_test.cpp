// The week scheduler: every draft keeps the rules, the search finds the best draft exactly when the
// exhaustive reference finds any, and impossible forms are refused with concrete reasons.
#include "ai/solver.hpp"

#include <gtest/gtest.h>

#include <random>

#include "ai/note_reader.hpp"
#include "exhaustive_schedule.hpp"

using namespace tarnoveli::server::ai;

namespace {

// Minutes since midnight, e.g. at(18, 30) = 1110, which is the unit every window and bedtime uses.
constexpr int at(int hours, int minutes) { return hours * 60 + minutes; }

// A request of any size the form allows, within reason.
ScheduleProblem random_problem(std::mt19937& rng) {
  // uniform_int_distribution includes both ends, so pick(0, 6) has seven outcomes.
  auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  ScheduleProblem problem;
  // Each day gets zero to two windows, starting between 15:00 and 20:55 in 5-minute steps and
  // lasting 15–150 minutes. They can overlap or run past bedtime.
  for (int day = 1; day <= 7; ++day) {
    for (int n = pick(0, 2); n > 0; --n) {
      const int start = at(pick(15, 20), pick(0, 11) * 5);
      problem.windows.push_back({day, start, start + pick(3, 30) * 5});
    }
    // Roughly one day in seven is off.
    problem.day_off[day] = pick(0, 6) == 0;
  }
  // Bedtime falls between 19:00 and 23:30 in half-hour steps.
  problem.bedtime = at(pick(19, 23), pick(0, 1) * 30);
  for (int n = pick(1, 5); n > 0; --n) {
    problem.courses.push_back(
        {"课" + std::to_string(n), pick(1, 4), pick(1, 18) * 5 + pick(0, 1) * 2, pick(1, 5)});
  }
  problem.min_gap = pick(1, 4) * 5;
  problem.max_consecutive = pick(1, 10) * 15;
  problem.no_repeat_in_a_row = pick(0, 1) == 1;
  return problem;
}

// Small enough for the exhaustive reference: two days of short windows, at most three lessons.
ScheduleProblem small_problem(std::mt19937& rng) {
  auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  ScheduleProblem problem;
  for (int day = 1; day <= 2; ++day) {
    const int start = at(18, pick(0, 6) * 5);
    problem.windows.push_back({day, start, start + pick(15, 75)});
  }
  problem.bedtime = at(18, pick(40, 90));
  int lessons = 0;
  for (int n = pick(1, 2); n > 0 && lessons < 3; --n) {
    // Capping each count keeps the total at three lessons or fewer, small enough for the
    // exhaustive reference.
    const int count = std::min(pick(1, 2), 3 - lessons);
    lessons += count;
    problem.courses.push_back({"课" + std::to_string(n), count, pick(5, 40), pick(1, 5)});
  }
  problem.min_gap = pick(1, 3) * 5;
  problem.max_consecutive = pick(1, 5) * 15;
  problem.no_repeat_in_a_row = pick(0, 1) == 1;
  return problem;
}

// Every rule the note reader sets (a day off, a course put first, no course twice in a row), on
// requests small enough for the exhaustive reference but with room for several lessons a day.
ScheduleProblem noted_problem(std::mt19937& rng) {
  auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  ScheduleProblem problem;
  for (int day = 1, days = pick(1, 2); day <= days; ++day) {
    const int start = at(8, pick(0, 6) * 5);
    problem.windows.push_back({day, start, start + pick(30, 80)});
  }
  // The day picked can be 3 or 4, which has no window, so a day off does not always remove
  // capacity.
  problem.day_off[pick(1, 4)] = pick(0, 2) == 0;
  problem.bedtime = at(8, pick(50, 100));
  int lessons = 0;
  for (int n = pick(1, 3); n > 0 && lessons < 4; --n) {
    const int count = std::min(pick(1, 3), 4 - lessons);
    lessons += count;
    problem.courses.push_back({"课" + std::to_string(n), count, pick(2, 5) * 5, pick(1, 6)});
  }
  problem.min_gap = pick(1, 2) * 5;
  problem.max_consecutive = pick(2, 6) * 15;
  // Always on, since this generator exists to test the no-repeat rule together with the rest.
  problem.no_repeat_in_a_row = true;
  return problem;
}

}  // namespace

// The gap stays at 5 minutes up to 21-minute lessons, rises through 7, 8 and 9, and is 10 from 44
// minutes on.
TEST(Solver, AutoGapFollowsTheLessonLength) {
  const std::pair<int, int> cases[] = {{0, 5},  {10, 5}, {20, 5},  {21, 5},  {30, 7},
                                       {33, 8}, {40, 9}, {44, 10}, {45, 10}, {120, 10}};
  for (auto [duration, gap] : cases) EXPECT_EQ(auto_gap_minutes(duration), gap) << duration;
}

TEST(Solver, EveryDraftKeepsTheRules) {
  // A fixed seed makes the 300 problems the same on every run, so a failing case number can be
  // reproduced.
  std::mt19937 rng(20261216);
  int drafts = 0, refused = 0;
  for (int n = 0; n < 300; ++n) {
    const ScheduleProblem problem = random_problem(rng);
    auto answer = solve(problem, SolveLimits{200'000});
    if (auto* draft = std::get_if<Draft>(&answer)) {
      ++drafts;
      // Every draft must pass the independent rule check, and its cost recomputed from the lessons
      // must match the cost the solver reports.
      EXPECT_EQ(check_draft(problem, draft->lessons), std::nullopt) << "case " << n;
      EXPECT_EQ(draft_cost(problem, draft->lessons), draft->cost) << "case " << n;
    } else {
      ++refused;
      EXPECT_FALSE(std::get<Unsatisfiable>(answer).reasons.empty()) << "case " << n;
    }
  }
  // The generator must exercise both answers, or the test says little.
  EXPECT_GT(drafts, 50);
  EXPECT_GT(refused, 20);
}

// The reference returns a cost only when some valid draft exists. The solver must then find a
// draft, mark it as proven best and match that cost, and must refuse exactly when the reference
// finds none.
TEST(Solver, FindsTheBestDraftExactlyWhenExhaustiveSearchFindsOne) {
  std::mt19937 rng(7);
  int compared = 0;
  for (int n = 0; n < 120; ++n) {
    const ScheduleProblem problem = small_problem(rng);
    const auto reference = exhaustive_best_cost(problem);
    const auto answer = solve(problem);
    const auto* draft = std::get_if<Draft>(&answer);
    ASSERT_EQ(draft != nullptr, reference.has_value()) << "case " << n;
    if (draft) {
      EXPECT_TRUE(draft->proven_best);
      EXPECT_EQ(draft->cost, *reference) << "case " << n;
      ++compared;
    }
  }
  EXPECT_GT(compared, 30);
}

// Keeping two lessons of one course apart can need a third lesson between them: a day must not be
// given up because the lessons it holds so far cannot be ordered.
TEST(Solver, AgreesWithExhaustiveSearchUnderEveryRuleOfTheNote) {
  std::mt19937 rng(20261217);
  int compared = 0, refused = 0;
  for (int n = 0; n < 100; ++n) {
    // Unlike the small generator, these problems allow up to four lessons a day with no repeats,
    // so the order of lessons within a day matters.
    const ScheduleProblem problem = noted_problem(rng);
    const auto reference = exhaustive_best_cost(problem);
    const auto answer = solve(problem);
    const auto* draft = std::get_if<Draft>(&answer);
    ASSERT_EQ(draft != nullptr, reference.has_value()) << "case " << n;
    if (!draft) {
      ++refused;
      continue;
    }
    EXPECT_TRUE(draft->proven_best);
    EXPECT_EQ(draft->cost, *reference) << "case " << n;
    EXPECT_EQ(check_draft(problem, draft->lessons), std::nullopt) << "case " << n;
    ++compared;
  }
  EXPECT_GT(compared, 30);
  EXPECT_GT(refused, 10);
}

TEST(Solver, KeepsLessonsOfOneCourseApartWhenAnotherFitsBetween) {
  const char* note = "避免连续两节一样的课";
  auto saturday = [&](std::vector<CourseDemand> courses) {
    // One Saturday window 08:00–18:00, bedtime 21:30, and the given courses. The note is read only
    // for its no-repeat flag.
    ScheduleProblem problem{{{6, at(8, 0), at(18, 0)}}, at(21, 30), std::move(courses)};
    problem.no_repeat_in_a_row = read_note(note, {"数学", "英语"}).no_repeat_in_a_row;
    return problem;
  };
  // In both cases the English lesson must sit between the two maths lessons, whichever course has
  // the higher priority.
  for (const ScheduleProblem& problem : {saturday({{"数学", 2, 45, 5}, {"英语", 1, 45, 3}}),
                                         saturday({{"数学", 2, 45, 3}, {"英语", 1, 45, 5}})}) {
    const auto answer = solve(problem);
    ASSERT_TRUE(std::holds_alternative<Draft>(answer));
    const Draft& draft = std::get<Draft>(answer);
    ASSERT_EQ(draft.lessons.size(), 3U);
    EXPECT_EQ(problem.courses[draft.lessons[1].course].name, "英语");
  }

  // Nothing to put between them: the reason names the rule, not the windows.
  const auto answer = solve(saturday({{"数学", 2, 45, 5}}));
  ASSERT_TRUE(std::holds_alternative<Unsatisfiable>(answer));
  const Unsatisfiable& refusal = std::get<Unsatisfiable>(answer);
  ASSERT_EQ(refusal.reasons.size(), 1U);
  EXPECT_NE(refusal.reasons[0].find("同一门课不连着上"), std::string::npos) << refusal.reasons[0];
  EXPECT_EQ(refusal.reasons[0].find("时间窗放不下"), std::string::npos) << refusal.reasons[0];
}

TEST(Solver, SpreadsACourseAndPutsHigherPriorityFirst) {
  ScheduleProblem problem;
  // Seven evenings of 120 minutes each hold six 45-minute lessons with room to spare, so same-day
  // repeats are never forced.
  for (int day = 1; day <= 7; ++day) problem.windows.push_back({day, at(18, 30), at(20, 30)});
  problem.courses = {{"语文", 3, 45, 2}, {"数学", 3, 45, 5}};
  auto answer = solve(problem);
  ASSERT_TRUE(std::holds_alternative<Draft>(answer));
  const Draft& draft = std::get<Draft>(answer);
  EXPECT_LT(draft.cost, same_day_repeat_cost);  // no course twice on a day
  // Whenever two neighbouring lessons share a day, the first must be maths, the course with
  // priority 5.
  for (std::size_t i = 1; i < draft.lessons.size(); ++i) {
    const PlacedLesson &a = draft.lessons[i - 1], &b = draft.lessons[i];
    if (a.weekday == b.weekday) {
      EXPECT_EQ(problem.courses[a.course].name, "数学");
    }
  }
}

TEST(Solver, RefusesImpossibleFormsWithReasons) {
  auto week = [](int start, int end) {
    std::vector<DayWindow> windows;
    for (int day = 1; day <= 7; ++day) windows.push_back({day, start, end});
    return windows;
  };
  struct Case {
    const char* name;
    ScheduleProblem problem;
    const char* reason_part;
  };
  // 21 × 45 = 945 minutes against 7 × 120 = 840 minutes of windows.
  ScheduleProblem too_much{week(at(18, 30), at(20, 30)), at(21, 30), {{"数学", 21, 45, 3}}};
  ScheduleProblem too_long{week(at(18, 30), at(20, 30)), at(21, 30), {{"书法", 1, 150, 3}}};
  // The run limit is raised to 180 so that only the 120-minute window, not the run limit, refuses
  // the 150-minute lesson.
  too_long.max_consecutive = 180;
  ScheduleProblem past_bedtime{week(at(21, 0), at(22, 0)), at(21, 0), {{"英语", 1, 30, 3}}};
  // The 180-minute windows fit a 90-minute lesson, so only the run limit of 60 refuses it.
  ScheduleProblem over_run{week(at(18, 0), at(21, 0)), at(21, 30), {{"数学", 1, 90, 3}}};
  over_run.max_consecutive = 60;
  ScheduleProblem all_off{week(at(18, 30), at(20, 30)), at(21, 30), {{"英语", 1, 30, 3}}};
  all_off.day_off.fill(true);
  // Three 18-minute lessons take 54 of the window's 60 minutes, leaving only 6 minutes for the
  // rests.
  ScheduleProblem gaps{{{1, at(18, 0), at(19, 0)}}, at(21, 30), {{"口算", 3, 18, 3}}};
  const Case cases[] = {
      {"more minutes than the windows hold", too_much, "可用时间窗只有 840 分钟"},
      {"a lesson longer than any window", too_long, "最长的时间窗（就寝前）只有 120 分钟"},
      {"windows after bedtime", past_bedtime, "就寝时间 21:00 之后"},
      {"a lesson over the run limit", over_run, "超过连续学习上限 60 分钟"},
      {"every day off", all_off, "不可用日期"},
      {"no room for the rests", gaps, "课后的休息"},
  };
  for (const Case& c : cases) {
    auto answer = solve(c.problem);
    ASSERT_TRUE(std::holds_alternative<Unsatisfiable>(answer)) << c.name;
    const Unsatisfiable& refusal = std::get<Unsatisfiable>(answer);
    std::string reasons;
    for (const auto& r : refusal.reasons) reasons += r + "\n";
    EXPECT_NE(reasons.find(c.reason_part), std::string::npos) << c.name << ": " << reasons;
    // Every refusal also has to offer at least one suggestion.
    EXPECT_FALSE(refusal.suggestions.empty()) << c.name;
  }
}

TEST(NoteReader, ReadsKeywordsAndHandsBackTheRest) {
  const std::vector<std::string> courses = {"数学", "英语", "钢琴"};
  struct Case {
    const char* note;
    std::vector<int> days_off;
    std::vector<std::string> first;
    bool no_repeat;
    std::vector<std::string> ignored;
  };
  // Weekday mentions become days off, and listed courses marked as first come back in the course
  // list's order, as with 数学 before 英语. Sentences that are not understood, including a priority
  // for a course not in the list, are handed back as ignored.
  const Case cases[] = {
      {"周三下午有钢琴课，数学优先，避免连续两节一样的课", {3}, {"数学"}, true, {}},
      {"星期六不上课；周二、四没空", {2, 4, 6}, {}, false, {}},
      {"周日休息。多做练习", {7}, {}, false, {"多做练习"}},
      {"英语和数学都优先\n周五早点睡", {}, {"数学", "英语"}, false, {"周五早点睡"}},
      {"物理优先", {}, {}, false, {"物理优先"}},
      {"", {}, {}, false, {}},
  };
  for (const Case& c : cases) {
    const NoteReading reading = read_note(c.note, courses);
    std::vector<int> days_off;
    // day_off is indexed by weekday 1–7, so it is gathered into a sorted list to compare with the
    // expected days.
    for (int d = 1; d <= 7; ++d)
      if (reading.day_off[d]) days_off.push_back(d);
    EXPECT_EQ(days_off, c.days_off) << c.note;
    EXPECT_EQ(reading.first, c.first) << c.note;
    EXPECT_EQ(reading.no_repeat_in_a_row, c.no_repeat) << c.note;
    EXPECT_EQ(reading.ignored, c.ignored) << c.note;
  }
}
