#include "market/leaderboard.hpp"

#include <algorithm>
#include <map>

#include "core/calendar.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::market {

std::optional<Period> period_named(const std::string& name) {
  if (name == "daily") return Period::daily;
  if (name == "weekly") return Period::weekly;
  if (name == "monthly") return Period::monthly;
  return std::nullopt;
}

DateRange period_range(Period period, const std::string& today) {
  switch (period) {
    case Period::daily:
      return {today, today};
    case Period::weekly: {
      const std::string monday = calendar::monday_of(today);
      return {monday, calendar::add_days(monday, 6)};
    }
    case Period::monthly: {
      const std::string first = today.substr(0, 8) + "01";
      const std::string next_month = calendar::add_days(first, 32).substr(0, 8) + "01";
      return {first, calendar::add_days(next_month, -1)};
    }
  }
  return {today, today};
}

std::vector<BoardRow> rank_participants(
    const std::vector<Participant>& participants, const DateRange& range,
    const std::function<std::string(const std::string&)>& local_date_of) {
  struct Tally {
    const Participant* who;
    long long completed;
  };
  std::vector<Tally> tallies;
  for (const Participant& p : participants) {
    std::map<std::string, const family::Lesson*> lessons;
    for (const family::Lesson& lesson : p.rows->lessons) {
      if (lesson.week_plan_id == p.plan_id) lessons[lesson.id] = &lesson;
    }
    // A lesson counts once, by the completion that stands for it, however many rows name it.
    long long completed = 0;
    for (const auto& [lesson_id, done] : family::completions_by_lesson(*p.rows)) {
      auto lesson = lessons.find(std::string(lesson_id));
      if (lesson == lessons.end()) continue;
      const std::string day = local_date_of(done->completed_at);
      const std::string& date = lesson->second->lesson_date;
      const bool in_time = !day.empty() && day >= date && day <= calendar::add_days(date, 1);
      if (in_time && day >= range.from && day <= range.to) ++completed;
    }
    tallies.push_back({&p, completed});
  }
  std::stable_sort(tallies.begin(), tallies.end(), [](const Tally& a, const Tally& b) {
    if (a.completed != b.completed) return a.completed > b.completed;
    return a.who->joined_at < b.who->joined_at;
  });
  std::vector<BoardRow> rows;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    const Tally& t = tallies[i];
    const int rank = i > 0 && tallies[i - 1].completed == t.completed ? rows.back().rank
                                                                      : static_cast<int>(i) + 1;
    rows.push_back(
        {rank, t.who->pseudonym, t.who->own ? t.who->child_id : t.who->pseudonym, t.completed});
  }
  return rows;
}

}  // namespace tarnoveli::server::market
