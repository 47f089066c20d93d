/*
 * Computes a share's competition board from rows already loaded. period_named and period_range
 * turn a request's period into an inclusive date range. shared_lessons finds which lesson ids
 * belong to the share for one participant, and from which instant. rank_participants counts that
 * participant's completions of those lessons that fall in the range, then orders and ranks the
 * participants. Dates are YYYY-MM-DD strings throughout, so plain string comparison orders them;
 * reading instants as family dates is left to the moment_of and date_of callbacks.
 */
#include "market/leaderboard.hpp"

#include <algorithm>
#include <map>

#include "core/calendar.hpp"
#include "family/row_ids.hpp"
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
      // Starts from the 1st of today's month. Adding 32 days to it always lands in the next month,
      // since no month has more than 31 days and two months together have more than 32. That
      // month's 1st less one day is the last day of this month, whatever its length.
      const std::string first = today.substr(0, 8) + "01";
      const std::string next_month = calendar::add_days(first, 32).substr(0, 8) + "01";
      return {first, calendar::add_days(next_month, -1)};
    }
  }
  return {today, today};
}

namespace {

// The share's lessons of one participant, each with the moment from which its completions count.
std::map<std::string, long long> shared_lessons(
    const Participant& p, const std::string& until,
    const std::function<std::string(long long)>& date_of) {
  const family::FamilyRows& rows = *p.rows;
  std::map<std::string, const family::Lesson*> lesson_by_id;
  for (const family::Lesson& lesson : rows.lessons) lesson_by_id[lesson.id] = &lesson;
  std::map<std::string, long long> counted;
  for (const Joined& joined : p.weeks) {
    const family::WeekPlan* plan = nullptr;
    for (const family::WeekPlan& candidate : rows.plans)
      if (candidate.id == joined.plan_id) plan = &candidate;
    // A joined plan id with no plan row among the family's rows adds nothing.
    if (!plan) continue;
    const std::string join_day = date_of(joined.joined_at);
    std::vector<std::string> week;
    for (const family::Lesson& lesson : rows.lessons) {
      // Only lessons dated on or after the day of joining belong to the share.
      if (lesson.week_plan_id == plan->id && lesson.lesson_date >= join_day)
        week.push_back(lesson.id);
    }
    // Each later week holds the copies of the week before it, as a roll-forward makes them.
    std::string monday = plan->week_start_date;
    // Each round counts the current week's ids, then follows them into the next week. The walk
    // stops when a week yields no copies or its Monday passes the end of the range.
    while (!week.empty()) {
      // try_emplace keeps the first instant a lesson was reached with, so a later Joined reaching
      // the same lesson does not move its start.
      for (const std::string& id : week) counted.try_emplace(id, joined.joined_at);
      monday = calendar::add_days(monday, 7);
      if (monday > until) break;
      const std::string next_plan = family::week_plan_id_of(p.child_id, monday);
      std::vector<std::string> copies;
      for (const std::string& id : week) {
        // A copy is looked up by the id the roll-forward gives it, and it must also sit in that
        // next week's plan; a lesson whose copy is gone ends its own chain.
        auto copy = lesson_by_id.find(family::copied_lesson_id_of(next_plan, id));
        if (copy != lesson_by_id.end() && copy->second->week_plan_id == next_plan)
          copies.push_back(copy->first);
      }
      week = std::move(copies);
    }
  }
  return counted;
}

}  // namespace

std::vector<BoardRow> rank_participants(
    const std::vector<Participant>& participants, const DateRange& range,
    const std::function<std::optional<Moment>(const std::string&)>& moment_of,
    const std::function<std::string(long long)>& date_of) {
  struct Tally {
    const Participant* who;
    long long completed;
  };
  std::vector<Tally> tallies;
  for (const Participant& p : participants) {
    std::map<std::string, const family::Lesson*> lessons;
    for (const family::Lesson& lesson : p.rows->lessons) lessons[lesson.id] = &lesson;
    std::map<std::string, long long> counted = shared_lessons(p, range.to, date_of);
    // A lesson counts once, by the completion that stands for it, however many rows name it.
    long long completed = 0;
    for (const auto& [lesson_id, done] : family::completions_by_lesson(*p.rows)) {
      auto from = counted.find(std::string(lesson_id));
      if (from == counted.end()) continue;
      const std::optional<Moment> at = moment_of(done->completed_at);
      // Completion times are read to the second: one in the second of joining counts.
      if (!at || at->ms < from->second / 1000 * 1000) continue;
      const std::string& date = lessons.at(from->first)->lesson_date;
      // On time means confirmed on the lesson's date or the day after; the confirmation date must
      // also lie in the range. So a lesson on the range's last day, confirmed the next day, is not
      // counted.
      const bool in_time = at->date >= date && at->date <= calendar::add_days(date, 1);
      if (in_time && at->date >= range.from && at->date <= range.to) ++completed;
    }
    if (completed > 0) tallies.push_back({&p, completed});
  }
  // Most completions come first, then the earlier first use; the stable sort keeps the input order
  // for equal first uses.
  std::stable_sort(tallies.begin(), tallies.end(), [](const Tally& a, const Tally& b) {
    if (a.completed != b.completed) return a.completed > b.completed;
    return a.who->joined_at < b.who->joined_at;
  });
  std::vector<BoardRow> rows;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    const Tally& t = tallies[i];
    // A tie takes the rank of the row before it, and the next distinct count takes its position,
    // so counts 5, 5, 3 get ranks 1, 1, 3.
    const int rank = i > 0 && tallies[i - 1].completed == t.completed ? rows.back().rank
                                                                      : static_cast<int>(i) + 1;
    // The pseudonym stands as the user id. The real child id appears only for the asking account's
    // own child; others get the pseudonym again.
    rows.push_back(
        {rank, t.who->pseudonym, t.who->own ? t.who->child_id : t.who->pseudonym, t.completed});
  }
  return rows;
}

}  // namespace tarnoveli::server::market
