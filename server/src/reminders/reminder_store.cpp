/*
 * Gathers an account's reminder inputs in three dependent reads: children, plans and preference
 * rows first, then lessons of the plans the reminder window shows (found from those first rows),
 * then completions of just those lessons. The first rows become family rows twice: once alone, to
 * find the shown plans, and once with the lessons and completions added, for the result.
 */
#include "reminders/reminder_store.hpp"

#include <set>
#include <vector>

#include "sync/sync_store.hpp"

namespace tarnoveli::server::reminders {

namespace {

void add_views(std::vector<family::StoredRow>& views, const std::vector<sync::FeedRow>& rows) {
  for (const sync::FeedRow& row : rows)
    views.push_back({row.entity_type, row.entity_id, row.payload});
}

}  // namespace

ReminderRows load_reminder_rows(soci::session& sql, const std::string& account, std::int64_t now_ms,
                                const FamilyTime& time) {
  ReminderRows out;
  // One store at a time, so that each read is a range of the index by store.
  std::vector<sync::FeedRow> base;
  for (const char* type : {"child", "week_plan", "user_pref"}) {
    std::vector<sync::FeedRow> rows = sync::live_rows_of(sql, account, {type});
    base.insert(base.end(), std::make_move_iterator(rows.begin()),
                std::make_move_iterator(rows.end()));
  }
  std::vector<family::StoredRow> views;
  add_views(views, base);
  // With several preference rows, the first fills the slot and a later one replaces it only when
  // its id equals the account; a payload that does not parse to an object leaves the slot as it
  // was.
  for (const sync::FeedRow& row : base) {
    // The preference row is the account's one row of its kind (the server keys it by user id).
    if (row.entity_type == "user_pref" && (!out.preferences || row.entity_id == account)) {
      Json payload = Json::parse(row.payload, nullptr, false);
      if (payload.is_object()) out.preferences = std::move(payload);
    }
  }

  const std::set<std::string> plans = plans_shown(family::family_rows(views), now_ms, time);
  const std::vector<sync::FeedRow> lessons =
      sync::live_rows_referencing(sql, account, "lesson", plans);
  std::vector<family::StoredRow> lesson_views;
  add_views(lesson_views, lessons);
  std::set<std::string> lesson_ids;
  for (const family::Lesson& lesson : family::family_rows(lesson_views).lessons) {
    // Lessons whose plan is not among the shown plans are dropped here, so their completions are
    // never read.
    if (plans.contains(lesson.week_plan_id)) lesson_ids.insert(lesson.id);
  }
  const std::vector<sync::FeedRow> completions =
      sync::live_rows_referencing(sql, account, "lesson_completion", lesson_ids);

  add_views(views, lessons);
  add_views(views, completions);
  out.family = family::family_rows(views);
  return out;
}

}  // namespace tarnoveli::server::reminders
