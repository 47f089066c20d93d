#include "ai/solver.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <utility>

namespace tarnoveli::server::ai {

namespace {

constexpr int most_lessons_a_day = 12;  // keeps the order search of one day small

std::string clock_text(int minutes) {
  const int hours = minutes / 60, rest = minutes % 60;
  return (hours < 10 ? "0" : "") + std::to_string(hours) + (rest < 10 ? ":0" : ":") +
         std::to_string(rest);
}

int gap_after(const ScheduleProblem& problem, int duration) {
  return std::max(problem.min_gap, auto_gap_minutes(duration));
}

using Span = std::pair<int, int>;

// The windows of each weekday cut at bedtime, by start.
std::array<std::vector<Span>, 8> usable_windows(const ScheduleProblem& problem) {
  std::array<std::vector<Span>, 8> days;
  for (const DayWindow& w : problem.windows) {
    if (w.weekday < 1 || w.weekday > 7 || problem.day_off[w.weekday]) continue;
    const int end = std::min(w.end, problem.bedtime);
    if (end > w.start) days[w.weekday].push_back({w.start, end});
  }
  for (auto& spans : days) std::sort(spans.begin(), spans.end());
  return days;
}

// The earliest start at or after `from` at which `duration` fits inside one window; -1 for none.
int earliest_fit(const std::vector<Span>& spans, int from, int duration) {
  for (const Span& span : spans) {
    const int start = std::max(from, span.first);
    if (start + duration <= span.second) return start;
  }
  return -1;
}

// The best order of one day's lessons: the fewest priority inversions among the orders that fit,
// each lesson at its earliest start. A search over the set of lessons already placed and the last
// one; at each set it keeps only labels no other label beats on end, run and inversions. The
// earliest start is enough: a later start never lets a later lesson fit that the earlier one does
// not, except by ending a run, and the second candidate (waiting out the rest break) covers that.
struct DayPlan {
  bool fits = false;
  int inversions = 0;
  std::vector<PlacedLesson> lessons;
};

class DayOrder {
 public:
  DayOrder(const ScheduleProblem& problem, const std::vector<Span>& spans, int weekday,
           const std::vector<int>& courses)
      : problem_(problem), spans_(spans), weekday_(weekday), courses_(courses) {}

  DayPlan best() {
    const int count = static_cast<int>(courses_.size());
    DayPlan plan;
    if (count > most_lessons_a_day) return plan;
    const int full = (1 << count) - 1;
    by_state_.assign(static_cast<std::size_t>(full + 1) * count, {});
    for (int j = 0; j < count; ++j) {
      if (!twin_ready(0, j)) continue;
      const int duration = problem_.courses[courses_[j]].duration;
      const int start = earliest_fit(spans_, 0, duration);
      if (start >= 0 && duration <= problem_.max_consecutive)
        offer(1 << j, j, Label{start + duration, duration, 0, start, -1});
    }
    for (int mask = 1; mask < full; ++mask) {
      for (int last = 0; last < count; ++last) {
        for (int at : by_state_[index(mask, last)]) extend(mask, last, at);
      }
    }
    int chosen = -1;
    for (int last = 0; last < count; ++last) {
      for (int at : by_state_[index(full, last)]) {
        if (chosen < 0 || labels_[at].inversions < labels_[chosen].inversions) chosen = at;
      }
    }
    if (chosen < 0) return plan;
    plan.fits = true;
    plan.inversions = labels_[chosen].inversions;
    for (int at = chosen; at >= 0; at = labels_[at].parent) {
      const Label& label = labels_[at];
      plan.lessons.push_back(
          PlacedLesson{courses_[label.element], weekday_, label.start, label.end});
    }
    std::reverse(plan.lessons.begin(), plan.lessons.end());
    return plan;
  }

 private:
  struct Label {
    int end;
    int run;
    int inversions;
    int start;
    int parent;
    int element = 0;
  };

  std::size_t index(int mask, int last) const {
    return static_cast<std::size_t>(mask) * courses_.size() + last;
  }

  // Lessons of one course are interchangeable: the lower index always goes first.
  bool twin_ready(int mask, int j) const {
    return j == 0 || courses_[j - 1] != courses_[j] || (mask & (1 << (j - 1)));
  }

  void extend(int mask, int last, int at) {
    const Label from = labels_[at];
    const int count = static_cast<int>(courses_.size());
    const int last_duration = problem_.courses[courses_[last]].duration;
    const int gap = gap_after(problem_, last_duration);
    for (int j = 0; j < count; ++j) {
      if ((mask & (1 << j)) || !twin_ready(mask, j)) continue;
      if (problem_.no_repeat_in_a_row && courses_[j] == courses_[last]) continue;
      const CourseDemand& course = problem_.courses[courses_[j]];
      int inversions = from.inversions;
      for (int i = 0; i < count; ++i) {
        if ((mask & (1 << i)) && problem_.courses[courses_[i]].priority < course.priority)
          ++inversions;
      }
      for (int wait : {gap, std::max(gap, rest_break_minutes)}) {
        const int start = earliest_fit(spans_, from.end + wait, course.duration);
        if (start < 0) continue;
        const bool keeps_run = start - from.end < rest_break_minutes;
        const int run = keeps_run ? from.run + course.duration : course.duration;
        if (run > problem_.max_consecutive) continue;
        offer(mask | (1 << j), j, Label{start + course.duration, run, inversions, start, at, j});
      }
    }
  }

  void offer(int mask, int last, Label label) {
    label.element = last;
    auto& kept = by_state_[index(mask, last)];
    for (int at : kept) {
      const Label& other = labels_[at];
      if (other.end <= label.end && other.run <= label.run && other.inversions <= label.inversions)
        return;
    }
    std::erase_if(kept, [&](int at) {
      const Label& other = labels_[at];
      return label.end <= other.end && label.run <= other.run &&
             label.inversions <= other.inversions;
    });
    labels_.push_back(label);
    kept.push_back(static_cast<int>(labels_.size()) - 1);
  }

  const ScheduleProblem& problem_;
  const std::vector<Span>& spans_;
  int weekday_;
  const std::vector<int>& courses_;  // sorted, so twins are neighbours
  std::vector<Label> labels_;
  std::vector<std::vector<int>> by_state_;
};

// The same request without the rule that keeps two lessons of one course apart. Every other rule
// only gets harder as a day takes more lessons, so a day that breaks it stays broken; this one
// does not ({数学, 数学} has no order, {数学, 英语, 数学} has one). A partial day is therefore
// judged without it, and the rule is applied once every lesson has its day.
ScheduleProblem without_repeat_rule(ScheduleProblem problem) {
  problem.no_repeat_in_a_row = false;
  return problem;
}

class WeekSearch {
 public:
  WeekSearch(const ScheduleProblem& problem, SolveLimits limits)
      : problem_(problem),
        relaxed_(without_repeat_rule(problem)),
        limits_(limits),
        spans_(usable_windows(problem)) {
    for (int d = 1; d <= 7; ++d) {
      if (!spans_[d].empty()) open_days_.push_back(d);
    }
    for (int c = 0; c < static_cast<int>(problem.courses.size()); ++c) {
      for (int k = 0; k < problem.courses[c].weekly_count; ++k) order_.push_back(c);
    }
    // Higher priority and longer lessons first: they are the hardest to place and fix the cost.
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
      const CourseDemand &x = problem.courses[a], &y = problem.courses[b];
      if (x.priority != y.priority) return x.priority > y.priority;
      if (x.duration != y.duration) return x.duration > y.duration;
      return a < b;
    });
    placed_.assign(problem.courses.size(), {});
    left_.assign(problem.courses.size(), 0);
    for (int c : order_) {
      ++left_[c];
      ++left_lessons_;
    }
    day_of_.assign(order_.size(), 0);
  }

  void run() {
    if (!open_days_.empty()) place(0);
  }

  bool found() const { return best_cost_ != LLONG_MAX; }
  bool exhausted() const { return out_of_steps_; }
  Draft draft() const { return Draft{best_, best_cost_, !out_of_steps_}; }

 private:
  struct Choice {
    std::int64_t delta;
    int day;
    const DayPlan* plan;
  };

  // The best order of a finished day, under every rule of the request.
  const DayPlan& day_plan(int day, const std::vector<int>& courses) {
    return cached_plan(plans_, problem_, day, courses);
  }

  // What a day can still become: without the repeat rule, its inversions never more than the
  // finished day's, and a day that does not fit so never fits with more lessons either.
  const DayPlan& open_day_plan(int day, const std::vector<int>& courses) {
    if (!problem_.no_repeat_in_a_row) return day_plan(day, courses);
    return cached_plan(relaxed_plans_, relaxed_, day, courses);
  }

  using PlanCache = std::map<std::pair<int, std::vector<int>>, DayPlan>;

  const DayPlan& cached_plan(PlanCache& cache, const ScheduleProblem& problem, int day,
                             const std::vector<int>& courses) {
    auto key = std::make_pair(day, courses);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    return cache.emplace(std::move(key), DayOrder(problem, spans_[day], day, courses).best())
        .first->second;
  }

  // The cost of the finished week under every rule; none when a day has no order that keeps them.
  std::optional<std::int64_t> finished_cost() {
    std::int64_t cost = cost_;
    for (int d : open_days_) {
      if (day_courses_[d].empty()) continue;
      const DayPlan& plan = day_plan(d, day_courses_[d]);
      if (!plan.fits) return std::nullopt;
      cost += (plan.inversions - inversions_[d]) * priority_inversion_cost;
    }
    return cost;
  }

  // What the lessons not yet placed must add at least, as if every day could take any of them.
  std::int64_t lower_bound() const {
    std::int64_t bound = 0;
    for (std::size_t c = 0; c < left_.size(); ++c) {
      if (left_[c] == 0) continue;
      std::array<int, 8> counts = placed_[c];
      for (int k = 0; k < left_[c]; ++k) {
        int pick = open_days_.front();
        for (int d : open_days_)
          if (counts[d] < counts[pick]) pick = d;
        bound += counts[pick] * same_day_repeat_cost;
        ++counts[pick];
      }
    }
    // Lessons poured one by one onto the emptiest open day: the fewest the counts can add.
    std::array<int, 8> counts = lessons_;
    for (std::int64_t k = 0; k < left_lessons_; ++k) {
      int pick = open_days_.front();
      for (int d : open_days_)
        if (counts[d] < counts[pick]) pick = d;
      bound += 2 * counts[pick] + 1;
      ++counts[pick];
    }
    return bound;
  }

  void place(std::size_t i) {
    if (++steps_ > limits_.max_steps) {
      out_of_steps_ = true;
      return;
    }
    if (i == order_.size()) {
      const std::optional<std::int64_t> cost = finished_cost();
      if (cost && *cost < best_cost_) keep_best(*cost);
      return;
    }
    if (cost_ + lower_bound() >= best_cost_) return;
    const int course = order_[i];
    std::vector<Choice> choices;
    for (int d : open_days_) {
      if (i > 0 && order_[i - 1] == course && d < day_of_[i - 1]) continue;  // twins in day order
      std::vector<int> courses = day_courses_[d];
      courses.insert(std::upper_bound(courses.begin(), courses.end(), course), course);
      const DayPlan& plan = open_day_plan(d, courses);
      if (!plan.fits) continue;
      const std::int64_t delta = (plan.inversions - inversions_[d]) * priority_inversion_cost +
                                 placed_[course][d] * same_day_repeat_cost + 2 * lessons_[d] + 1;
      choices.push_back({delta, d, &plan});
    }
    std::stable_sort(choices.begin(), choices.end(),
                     [](const Choice& a, const Choice& b) { return a.delta < b.delta; });
    for (const Choice& choice : choices) {
      const int d = choice.day;
      const std::vector<int> before = day_courses_[d];
      const int inversions_before = inversions_[d];
      day_courses_[d].insert(
          std::upper_bound(day_courses_[d].begin(), day_courses_[d].end(), course), course);
      inversions_[d] = choice.plan->inversions;
      ++lessons_[d];
      ++placed_[course][d];
      --left_[course];
      --left_lessons_;
      day_of_[i] = d;
      cost_ += choice.delta;

      place(i + 1);

      cost_ -= choice.delta;
      ++left_lessons_;
      ++left_[course];
      --placed_[course][d];
      --lessons_[d];
      inversions_[d] = inversions_before;
      day_courses_[d] = before;
      if (out_of_steps_) return;
    }
  }

  void keep_best(std::int64_t cost) {
    best_cost_ = cost;
    best_.clear();
    for (int d : open_days_) {
      if (day_courses_[d].empty()) continue;
      const DayPlan& plan = day_plan(d, day_courses_[d]);
      best_.insert(best_.end(), plan.lessons.begin(), plan.lessons.end());
    }
  }

  const ScheduleProblem& problem_;
  ScheduleProblem relaxed_;
  SolveLimits limits_;
  std::array<std::vector<Span>, 8> spans_;
  std::vector<int> open_days_;
  std::vector<int> order_;  // the course of each lesson, in the order they are placed

  std::array<std::vector<int>, 8> day_courses_{};
  std::array<int, 8> inversions_{};
  std::array<int, 8> lessons_{};
  std::vector<std::array<int, 8>> placed_;  // lessons of each course on each day
  std::vector<int> left_;                   // lessons of each course not yet placed
  std::int64_t left_lessons_ = 0;
  std::vector<int> day_of_;
  std::int64_t cost_ = 0;

  PlanCache plans_, relaxed_plans_;
  std::int64_t steps_ = 0;
  bool out_of_steps_ = false;
  std::int64_t best_cost_ = LLONG_MAX;
  std::vector<PlacedLesson> best_;
};

// Why a problem has no placement, as concretely as the numbers allow.
// `only_the_repeat_rule`: the request has a placement once two lessons of one course may follow
// each other.
Unsatisfiable explain_failure(const ScheduleProblem& problem, bool out_of_steps,
                              bool only_the_repeat_rule) {
  Unsatisfiable answer;
  const auto spans = usable_windows(problem);
  int open_minutes = 0, open_days = 0, longest_window = 0;
  for (int d = 1; d <= 7; ++d) {
    int covered_until = -1;
    for (const Span& span : spans[d]) {
      const int from = std::max(span.first, covered_until);
      if (span.second > from) open_minutes += span.second - from;
      covered_until = std::max(covered_until, span.second);
      longest_window = std::max(longest_window, span.second - span.first);
    }
    if (!spans[d].empty()) ++open_days;
  }
  bool day_off = false;
  for (int d = 1; d <= 7; ++d) day_off = day_off || problem.day_off[d];

  auto suggest = [&answer](std::string text) {
    if (std::find(answer.suggestions.begin(), answer.suggestions.end(), text) ==
        answer.suggestions.end())
      answer.suggestions.push_back(std::move(text));
  };

  if (open_days == 0) {
    answer.reasons.push_back("这一周没有可以排课的时间：时间窗都落在不可用日期，或都在就寝时间 " +
                             clock_text(problem.bedtime) + " 之后");
    suggest("增加时间窗，或把时间窗放在就寝时间之前");
    if (day_off) suggest("减少不可用日期");
  }
  int needed = 0, lessons = 0;
  for (const CourseDemand& course : problem.courses) {
    needed += course.weekly_count * course.duration;
    lessons += course.weekly_count;
    if (course.duration > problem.max_consecutive) {
      answer.reasons.push_back("「" + course.name + "」每节 " + std::to_string(course.duration) +
                               " 分钟，超过连续学习上限 " +
                               std::to_string(problem.max_consecutive) + " 分钟");
      suggest("把连续学习上限调到至少 " + std::to_string(course.duration) + " 分钟");
    }
    if (open_days > 0 && course.duration > longest_window) {
      answer.reasons.push_back("「" + course.name + "」每节 " + std::to_string(course.duration) +
                               " 分钟，最长的时间窗（就寝前）只有 " +
                               std::to_string(longest_window) + " 分钟");
      suggest("把时间窗拉长，或缩短「" + course.name + "」的单节时长");
    }
  }
  if (open_days > 0 && needed > open_minutes) {
    answer.reasons.push_back("一周共需上课 " + std::to_string(needed) + " 分钟（" +
                             std::to_string(lessons) + " 节），可用时间窗只有 " +
                             std::to_string(open_minutes) + " 分钟");
  }
  if (answer.reasons.empty() && only_the_repeat_rule) {
    answer.reasons.push_back(
        "补充说明要求同一门课不连着上，时间窗里没有足够的其他课把同一门课隔开，"
        "放不下全部 " +
        std::to_string(lessons) + " 节课");
    suggest("把同一门课分到更多天的时间窗里，或去掉补充说明中的「避免连续」");
  }
  if (answer.reasons.empty()) {
    answer.reasons.push_back(
        out_of_steps
            ? "条件组合太多，在限定的计算量内没有找到能放下全部 " + std::to_string(lessons) +
                  " 节课的排法"
            : "算上每节课后的休息（至少 " + std::to_string(problem.min_gap) +
                  " 分钟，长课更久）和连续学习上限 " + std::to_string(problem.max_consecutive) +
                  " 分钟，时间窗放不下全部 " + std::to_string(lessons) + " 节课");
  }
  suggest("增加时间窗或把时间窗拉长");
  suggest("减少每周次数或缩短单节时长");
  if (problem.bedtime < 23 * 60) suggest("推迟就寝时间");
  if (day_off) suggest("减少不可用日期");
  return answer;
}

}  // namespace

int auto_gap_minutes(int duration) {
  const int t = std::max(0, duration);
  if (t <= 20) return 5;
  if (t >= 45) return 10;
  return static_cast<int>(std::floor(5 + (t - 20) * 5.0 / 25 + 0.5));
}

std::variant<Draft, Unsatisfiable> solve(const ScheduleProblem& problem, SolveLimits limits) {
  WeekSearch search(problem, limits);
  search.run();
  if (search.found()) return search.draft();
  bool only_the_repeat_rule = false;
  if (problem.no_repeat_in_a_row && !search.exhausted()) {
    const ScheduleProblem relaxed = without_repeat_rule(problem);
    WeekSearch without(relaxed, limits);
    without.run();
    only_the_repeat_rule = without.found();
  }
  return explain_failure(problem, search.exhausted(), only_the_repeat_rule);
}

std::optional<std::string> check_draft(const ScheduleProblem& problem,
                                       const std::vector<PlacedLesson>& lessons) {
  const int courses = static_cast<int>(problem.courses.size());
  std::vector<int> counts(courses, 0);
  std::array<std::vector<PlacedLesson>, 8> days;
  for (const PlacedLesson& lesson : lessons) {
    if (lesson.course < 0 || lesson.course >= courses) return "课程序号越界";
    if (lesson.weekday < 1 || lesson.weekday > 7) return "星期越界";
    const CourseDemand& course = problem.courses[lesson.course];
    ++counts[lesson.course];
    if (lesson.end - lesson.start != course.duration) return course.name + " 的时长不对";
    if (problem.day_off[lesson.weekday]) return course.name + " 排在了不可用日期";
    if (lesson.end > problem.bedtime) return course.name + " 在就寝之后才结束";
    const bool inside =
        std::any_of(problem.windows.begin(), problem.windows.end(), [&](const DayWindow& w) {
          return w.weekday == lesson.weekday && w.start <= lesson.start && lesson.end <= w.end;
        });
    if (!inside) return course.name + " 不在任何时间窗内";
    days[lesson.weekday].push_back(lesson);
  }
  for (int c = 0; c < courses; ++c) {
    if (counts[c] != problem.courses[c].weekly_count)
      return problem.courses[c].name + " 的次数不对";
  }
  for (auto& day : days) {
    std::sort(day.begin(), day.end(),
              [](const PlacedLesson& a, const PlacedLesson& b) { return a.start < b.start; });
    int run = 0;
    for (std::size_t i = 0; i < day.size(); ++i) {
      const int duration = day[i].end - day[i].start;
      if (i == 0) {
        run = duration;
      } else {
        const int pause = day[i].start - day[i - 1].end;
        const int before = day[i - 1].end - day[i - 1].start;
        if (pause < gap_after(problem, before)) return "课间休息不足";
        if (problem.no_repeat_in_a_row && day[i].course == day[i - 1].course)
          return "同一门课连着排了两节";
        run = pause < rest_break_minutes ? run + duration : duration;
      }
      if (run > problem.max_consecutive) return "连续学习超过上限";
    }
  }
  return std::nullopt;
}

std::int64_t draft_cost(const ScheduleProblem& problem, const std::vector<PlacedLesson>& lessons) {
  std::array<std::vector<PlacedLesson>, 8> days;
  for (const PlacedLesson& lesson : lessons) days[lesson.weekday].push_back(lesson);
  std::int64_t cost = 0;
  for (auto& day : days) {
    std::sort(day.begin(), day.end(),
              [](const PlacedLesson& a, const PlacedLesson& b) { return a.start < b.start; });
    for (std::size_t j = 0; j < day.size(); ++j) {
      for (std::size_t i = 0; i < j; ++i) {
        if (day[i].course == day[j].course) cost += same_day_repeat_cost;
        if (problem.courses[day[i].course].priority < problem.courses[day[j].course].priority)
          cost += priority_inversion_cost;
      }
    }
    cost += static_cast<std::int64_t>(day.size() * day.size());
  }
  return cost;
}

}  // namespace tarnoveli::server::ai
