/*
 * Computes a child's points from the typed family rows: weekly settlements from active, unshadowed
 * plans whose week has ended, one derived earning per completed live lesson, and a ledger that
 * merges these with stored ledger rows into one time-ordered list with running balances.
 * weekly_settlements and the derived earnings both use shadowed_plan_ids and
 * completions_by_lesson, so a hidden second plan of a week neither settles nor earns. full_ledger
 * first drops repeated promise rewards, then skips any derived settlement whose source id a stored
 * row already holds. range_stats tallies the lessons that lessons_in_range returns, by course and
 * by category. The rules expect each row list in ascending id order, as family_rows leaves them.
 */
#include "family/point_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/calendar.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::family {

namespace {

constexpr int settlement_threshold = 60;
// Category name used when a lesson's course, or that course's category, cannot be found.
constexpr const char* uncategorised = "未分类";

// Source id a stored achievement row carries for a child's week; full_ledger matches it to leave
// out the derived settlement of that week.
std::string achievement_source_id(const std::string& child_id, const std::string& monday) {
  return "achievement:" + child_id + ":" + monday;
}

}  // namespace

// Example: 1 of 8 done is 12.5%, and (200 + 8) / 16 = 13; 1 of 3 gives 203 / 6 = 33. A zero or
// negative plan count returns 0 instead of dividing by it.
int rate_percent(long long completed, long long planned) {
  if (planned <= 0) return 0;
  // round(100 c / p) with halves up: floor((200 c + p) / 2p), exact for whole counts.
  return static_cast<int>((200 * completed + planned) / (2 * planned));
}

// Example: rate 80 gives +80, rate 60 gives 0 and rate 45 gives -15, so a week just past the
// threshold jumps from 0 to its full rate.
int settlement_change(int rate) {
  return rate > settlement_threshold ? rate : rate - settlement_threshold;
}

std::vector<Achievement> weekly_settlements(const FamilyRows& rows, const std::string& child_id,
                                            const std::string& today) {
  // Lesson ids with a completion of any child; only this child's lessons are looked up in it.
  std::set<std::string_view> done;
  for (const Completion& c : rows.completions) done.insert(c.lesson_id);
  // Per plan id, lessons planned and lessons done, over every lesson of the child whatever its
  // plan; inactive and shadowed plans are filtered out below.
  std::unordered_map<std::string_view, std::pair<long long, long long>> tally;
  for (const Lesson& l : rows.lessons) {
    if (l.child_id != child_id) continue;
    auto& [planned, completed] = tally[l.week_plan_id];
    ++planned;
    if (done.contains(l.id)) ++completed;
  }
  const std::set<std::string_view> shadowed = shadowed_plan_ids(rows, child_id);
  std::vector<Achievement> weeks;
  for (const WeekPlan& plan : rows.plans) {
    if (plan.child_id != child_id || plan.status != "active" || shadowed.contains(plan.id))
      continue;
    // A week settles only once its Sunday is before today, comparing YYYY-MM-DD texts, so on the
    // Sunday itself nothing is settled yet.
    if (!(calendar::add_days(plan.week_start_date, 6) < today)) continue;
    auto it = tally.find(plan.id);
    // A plan without lessons has no tally and yields no settlement, rather than a 0% rate and a
    // -60 change.
    if (it == tally.end()) continue;
    const auto [planned, completed] = it->second;
    const int rate = rate_percent(completed, planned);
    weeks.push_back({plan.week_start_date, planned, completed, rate, settlement_change(rate),
                     calendar::add_days(plan.week_start_date, 7) + "T00:00:00"});
  }
  // Newest first by comparing the Monday texts.
  std::stable_sort(weeks.begin(), weeks.end(), [](const Achievement& a, const Achievement& b) {
    return a.week_start_date > b.week_start_date;
  });
  return weeks;
}

namespace {

// One earning per done live lesson of the child, however many completions name it (the last by
// id stands for them), unless a stored earning names the lesson or one of them; a week's hidden
// second plan earns nothing.
void add_derived_earnings(const FamilyRows& rows, const std::string& child_id,
                          const std::string& now, std::vector<LedgerEntry>& out) {
  // Lessons of hidden second plans are left out of this map, so their completions earn nothing.
  const std::set<std::string_view> shadowed = shadowed_plan_ids(rows, child_id);
  std::unordered_map<std::string_view, const Lesson*> lessons;
  for (const Lesson& l : rows.lessons) {
    if (l.child_id == child_id && !shadowed.contains(l.week_plan_id)) lessons.emplace(l.id, &l);
  }
  std::set<std::string_view> stored;
  // Source ids of the child's stored lesson earnings; such a row may name a lesson or a
  // completion, and a row without a source id adds the empty view.
  for (const LedgerRow& r : rows.ledger) {
    if (r.child_id == child_id && r.entry_type == "lesson_earn")
      stored.insert(r.source_id ? std::string_view(*r.source_id) : std::string_view());
  }
  std::set<std::string_view> named;
  // Lessons whose completion a stored earning names, so another completion of the same lesson
  // cannot earn again.
  for (const Completion& c : rows.completions) {
    if (stored.contains(c.id)) named.insert(c.lesson_id);
  }
  // completions_by_lesson keeps the last completion by id per lesson, so there is one earning per
  // lesson; completions of other children's lessons fail the lookup in lessons.
  for (const auto& [lesson_id, c] : completions_by_lesson(rows)) {
    auto it = lessons.find(lesson_id);
    if (it == lessons.end() || stored.contains(lesson_id) || named.contains(lesson_id)) continue;
    const Lesson& lesson = *it->second;
    // The id is built from the completion id, so it stays the same while that completion stays the
    // last; completed_at falls back to `now` when empty.
    out.push_back({"d-earn-" + c->id, "lesson_earn", lesson.points,
                   "完成课时「" + lesson.course_name + "」",
                   c->completed_at.empty() ? now : c->completed_at, "derived", c->id, 0});
  }
}

// A promise's reward counts once however many stored rows name the promise (two devices that
// claimed it before syncing): the first by id stands for them.
std::set<std::string_view> repeated_rewards(const FamilyRows& rows, const std::string& child_id) {
  std::map<std::string_view, std::string_view> first;  // promise source -> row id
  std::set<std::string_view> repeated;
  for (const LedgerRow& r : rows.ledger) {
    if (r.child_id != child_id || r.entry_type != "promise_reward" || !r.source_id ||
        r.source_id->empty())
      continue;
    // Example: rows a and b name one promise: a is held and b marked repeated; the swap branch
    // keeps the lowest id even when a higher id arrives first. Rows without a source id are never
    // merged.
    auto [held, fresh] = first.try_emplace(*r.source_id, r.id);
    if (fresh) continue;
    if (r.id < held->second) {
      repeated.insert(held->second);
      held->second = r.id;
    } else {
      repeated.insert(r.id);
    }
  }
  return repeated;
}

}  // namespace

Ledger full_ledger(const FamilyRows& rows, const std::string& child_id, const std::string& today,
                   const std::string& now) {
  Ledger ledger;
  // Source ids of every stored row of the child that is kept, of any type, with nullopt for rows
  // without one.
  std::set<std::optional<std::string>> stored_sources;
  const std::set<std::string_view> repeated = repeated_rewards(rows, child_id);
  for (const LedgerRow& r : rows.ledger) {
    // Repeated promise rewards are dropped before any balance is summed.
    if (r.child_id != child_id || repeated.contains(r.id)) continue;
    ledger.entries.push_back(
        {r.id, r.entry_type, r.delta, r.note, r.created_at, r.source_table, std::nullopt, 0});
    stored_sources.insert(r.source_id);
  }
  add_derived_earnings(rows, child_id, now, ledger.entries);
  for (const Achievement& week : weekly_settlements(rows, child_id, today)) {
    std::string source = achievement_source_id(child_id, week.week_start_date);
    // A stored row carrying this source id stands in for the derived settlement of that week.
    if (stored_sources.contains(source)) continue;
    ledger.entries.push_back({"d-ach-" + week.week_start_date, "achievement",
                              static_cast<double>(week.points_change),
                              "周达成奖励（完成率 " + std::to_string(week.rate) + "%）",
                              week.settled_at, "derived", std::move(source), 0});
  }
  // By the instant each entry stands for, then by id: a settlement's moment is a local time
  // without zone and the others UTC texts, which do not sort as their instants.
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  for (std::size_t i = 0; i < ledger.entries.size(); ++i) {
    // An unreadable created_at sorts as the earliest instant, ahead of every parsed entry.
    order.emplace_back(calendar::parse_instant_ms(ledger.entries[i].created_at)
                           .value_or(std::numeric_limits<std::int64_t>::min()),
                       i);
  }
  // Ties on the instant break by id, so entries with the same moment order the same way on every
  // call.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return ledger.entries[a.second].id < ledger.entries[b.second].id;
  });
  std::vector<LedgerEntry> sorted;
  sorted.reserve(order.size());
  // Entries are moved out by index; ledger.entries is replaced right after, so the moved-from
  // strings are never read.
  for (const auto& [instant, i] : order) sorted.push_back(std::move(ledger.entries[i]));
  ledger.entries = std::move(sorted);
  // Balance accumulates in sorted order, so each balance_after is the sum of all deltas up to and
  // including that entry.
  for (LedgerEntry& e : ledger.entries) {
    ledger.balance += e.delta;
    e.balance_after = ledger.balance;
    // fabs makes the total the same whether a redemption is stored with a negative or a positive
    // delta.
    if (e.entry_type == "redemption") ledger.redeemed_total += std::fabs(e.delta);
  }
  return ledger;
}

namespace {

// Falls back to `uncategorised` at each step: no course id, course not found, course without
// category, category not found. Both lookups scan their lists linearly.
std::string category_name_of(const std::optional<std::string>& course_id, const FamilyRows& rows) {
  if (!course_id || course_id->empty()) return uncategorised;
  auto course = std::find_if(rows.courses.begin(), rows.courses.end(),
                             [&](const Course& c) { return c.id == *course_id; });
  if (course == rows.courses.end() || !course->category_id || course->category_id->empty()) {
    return uncategorised;
  }
  auto category = std::find_if(rows.categories.begin(), rows.categories.end(),
                               [&](const Category& c) { return c.id == *course->category_id; });
  return category == rows.categories.end() ? uncategorised : category->name;
}

// Finds the tally whose `key` member equals name or appends a zeroed one; the returned reference
// points into the vector and is only good until the next append to that list.
template <typename T>
T& tally_of(std::vector<T>& list, const std::string& name, std::string T::*key) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.*key == name; });
  if (it != list.end()) return *it;
  T fresh{};
  fresh.*key = name;
  list.push_back(fresh);
  return list.back();
}

}  // namespace

RangeStats range_stats(const FamilyRows& rows, const std::string& child_id, const std::string& from,
                       const std::string& to) {
  RangeStats stats;
  for (const auto& [lesson, done] : lessons_in_range(rows, child_id, from, to)) {
    ++stats.planned;
    stats.planned_minutes += lesson->duration_minutes;
    if (done) {
      ++stats.completed;
      stats.completed_minutes += lesson->duration_minutes;
    }
    // Each tally is updated before the next tally_of on the same list, since an append may move
    // the vector's elements.
    CourseTally& course = tally_of(stats.by_course, lesson->course_name, &CourseTally::course_name);
    ++course.planned;
    if (done) {
      ++course.completed;
      course.points += lesson->points;
    }
    // Category tallies count lessons only, with no points or minutes.
    CategoryTally& category = tally_of(stats.by_category, category_name_of(lesson->course_id, rows),
                                       &CategoryTally::category_name);
    ++category.planned;
    if (done) ++category.completed;
  }
  // Stable sorts keep first-appearance order, which follows lesson id order, among equal planned
  // counts.
  auto by_planned = [](const auto& a, const auto& b) { return a.planned > b.planned; };
  std::stable_sort(stats.by_course.begin(), stats.by_course.end(), by_planned);
  std::stable_sort(stats.by_category.begin(), stats.by_category.end(), by_planned);
  // Rate of the whole range, e.g. 7 of 9 planned gives (1400 + 9) / 18 = 78.
  stats.rate = rate_percent(stats.completed, stats.planned);
  return stats;
}

}  // namespace tarnoveli::server::family
