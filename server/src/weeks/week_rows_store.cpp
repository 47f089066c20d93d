/*
 * Reads an account's live synced rows through sync::live_rows_of inside the caller's session. It
 * turns them into the typed family rows and the course library that a server-written week starts
 * from. typed hands the feed rows to family::family_rows as they are, while load_week_rows also
 * reads each course payload itself for the fields LibraryCourse adds.
 */
#include "weeks/week_rows_store.hpp"

#include "core/json_reader.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::weeks {

namespace {

family::FamilyRows typed(const std::vector<sync::FeedRow>& stored) {
  std::vector<family::StoredRow> views;
  views.reserve(stored.size());
  for (const sync::FeedRow& row : stored)
    views.push_back({row.entity_type, row.entity_id, row.payload});
  return family::family_rows(views);
}

}  // namespace

std::optional<std::string> child_name(soci::session& sql, const std::string& account,
                                      const std::string& child_id) {
  // Only child rows are fetched for a name lookup.
  const family::FamilyRows rows = typed(sync::live_rows_of(sql, account, {"child"}));
  const family::Child* child = rows.child(child_id);
  if (!child) return std::nullopt;
  return child->name;
}

WeekRows load_week_rows(soci::session& sql, const std::string& account) {
  const std::vector<sync::FeedRow> stored = sync::live_rows_of(
      sql, account, {"child", "course", "week_plan", "lesson", "lesson_completion"});
  WeekRows rows;
  for (const sync::FeedRow& row : stored) {
    if (row.entity_type != "course") continue;
    // Parsing throws nothing; a payload that is not a JSON object leaves the course out of the
    // library.
    const Json payload = Json::parse(row.payload, nullptr, false);
    if (!payload.is_object()) continue;
    const Json& points = field(payload, "default_points");
    // A missing or non-string status counts as active; only archived and deleted make a course
    // inactive.
    const std::string status = payload.value("status", Json("active")).is_string()
                                   ? payload.value("status", std::string("active"))
                                   : std::string("active");
    // A non-string name becomes empty, and default points that whole_within rejects for the range
    // 0 to 1,000,000 become 0.
    rows.library.push_back(LibraryCourse{row.entity_id,
                                         payload.value("name", Json("")).is_string()
                                             ? payload.value("name", std::string())
                                             : std::string(),
                                         whole_within(points, 0, 1'000'000).value_or(0),
                                         status != "archived" && status != "deleted"});
  }
  // The family view is built from all five fetched types, courses included.
  rows.family = typed(stored);
  return rows;
}

}  // namespace tarnoveli::server::weeks
