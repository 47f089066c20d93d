/*
 * Reads what one child's export needs from an account. The account's live child, week_plan, course
 * and course_category rows are read first and typed in one pass. An ExportScope built from the
 * typed plans then picks the child's plans. Only lesson rows that reference those plans are
 * streamed, and only completion rows that reference the kept lessons. Each streamed row is typed
 * and filtered as it arrives rather than gathered first. Lessons must be read before completions,
 * because the completion query is keyed by the kept lesson ids.
 */
#include "export/export_rows.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "sync/sync_store.hpp"

namespace tarnoveli::server::exports {

namespace {

template <typename T>
void in_id_order(std::vector<T>& list) {
  // Stable, so rows that share an id keep the order in which they were read.
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

// The typed rows of one stored row (none when its payload is no JSON object).
family::FamilyRows typed(const sync::FeedRow& row) {
  return family::family_rows({{row.entity_type, row.entity_id, row.payload}});
}

}  // namespace

ExportScope::ExportScope(const family::FamilyRows& base, const StatsRequest& request)
    : request_(request) {
  for (const family::WeekPlan& plan : base.plans) {
    // plans_ takes every plan of the child, whatever its week, so a lesson dated in range but
    // filed under another week is still read. weeks_in_range_ holds only weeks starting from
    // `from` to `to`, both ends included, compared as YYYY-MM-DD text.
    if (plan.child_id != request.child_id) continue;
    plans_.insert(plan.id);
    if (plan.week_start_date >= request.from && plan.week_start_date <= request.to)
      weeks_in_range_.insert(plan.id);
  }
}

bool ExportScope::keeps(const family::Lesson& lesson) const {
  if (lesson.child_id != request_.child_id) return false;
  // Either test admits a lesson. With from 2025-03-01, a lesson dated 2025-02-28 on a week
  // starting 2025-02-24 is dropped, but a lesson on a week starting 2025-03-03 is kept whatever
  // its date.
  return (lesson.lesson_date >= request_.from && lesson.lesson_date <= request_.to) ||
         weeks_in_range_.contains(lesson.week_plan_id);
}

family::FamilyRows read_export_rows(soci::session& sql, const std::string& account,
                                    const StatsRequest& request) {
  // One store at a time, so that each read is a range of the index by store.
  std::vector<sync::FeedRow> base;
  for (const char* type : {"child", "week_plan", "course", "course_category"}) {
    std::vector<sync::FeedRow> rows = sync::live_rows_of(sql, account, {type});
    base.insert(base.end(), std::make_move_iterator(rows.begin()),
                std::make_move_iterator(rows.end()));
  }
  std::vector<family::StoredRow> views;
  views.reserve(base.size());
  for (const sync::FeedRow& row : base)
    views.push_back({row.entity_type, row.entity_id, row.payload});
  family::FamilyRows rows = family::family_rows(views);
  // Only the typed rows are used from here on.
  base.clear();

  const ExportScope scope(rows, request);
  std::set<std::string> kept;
  sync::each_row_referencing(sql, account, "lesson", scope.plans(), [&](const sync::FeedRow& row) {
    for (family::Lesson& lesson : typed(row).lessons) {
      if (!scope.keeps(lesson)) continue;
      // kept keys the completion query; a repeated lesson id is held once.
      kept.insert(lesson.id);
      rows.lessons.push_back(std::move(lesson));
    }
  });
  sync::each_row_referencing(sql, account, "lesson_completion", kept,
                             [&](const sync::FeedRow& row) {
                               for (family::Completion& done : typed(row).completions) {
                                 // A row found by its reference may still type into completions of
                                 // other lessons, so each completion is checked again.
                                 if (kept.contains(done.lesson_id))
                                   rows.completions.push_back(std::move(done));
                               }
                             });
  in_id_order(rows.lessons);
  in_id_order(rows.completions);
  return rows;
}

}  // namespace tarnoveli::server::exports
