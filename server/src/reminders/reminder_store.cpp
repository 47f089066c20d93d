#include "reminders/reminder_store.hpp"

#include <set>
#include <vector>

#include "sync/sync_store.hpp"

namespace tarnoveli::server::reminders {

namespace {

// The key of the index sync_rows_by_reference, spelled as the index spells it: the id a lesson or
// completion names when its payload holds it as a string, else null. PostgreSQL keys by the id's
// JSON text, which the server's own dump of a payload and of the asked ids write alike, and keys
// no payload that holds a \u0000, which it cannot read.
constexpr const char* sqlite_reference =
    "(CASE WHEN entity_type = 'lesson' AND json_type(payload, '$.week_plan_id') = 'text' "
    "THEN json_extract(payload, '$.week_plan_id') "
    "WHEN entity_type = 'lesson_completion' AND json_type(payload, '$.lesson_id') = 'text' "
    "THEN json_extract(payload, '$.lesson_id') END)";
constexpr const char* postgres_reference =
    "(CASE WHEN strpos(payload, '\\u0000') > 0 THEN NULL "
    "WHEN entity_type = 'lesson' AND json_typeof(payload::json -> 'week_plan_id') = 'string' "
    "THEN (payload::json -> 'week_plan_id')::text "
    "WHEN entity_type = 'lesson_completion' AND json_typeof(payload::json -> 'lesson_id') = "
    "'string' THEN (payload::json -> 'lesson_id')::text END)";

// The rows naming one of the ids, and those whose key is null: a number names the row whose id is
// its text, as the family rules read it.
std::string referencing_query(bool postgres) {
  const std::string reference = postgres ? postgres_reference : sqlite_reference;
  // PostgreSQL searches its index for the values of a bound array, not for those of a subquery.
  const std::string named =
      postgres ? " = ANY (CAST(:ids AS text[]))" : " IN (SELECT value FROM json_each(:ids))";
  auto select = [&](const std::string& half) {
    // SQLite would rather walk the store's index in seq order and test every row.
    return "SELECT entity_type, entity_id, action, payload, server_seq FROM sync_rows" +
           std::string(postgres ? "" : " INDEXED BY sync_rows_by_reference") +
           " WHERE account_id = :account" + half + " AND entity_type = :type" + half +
           " AND deleted = 0 AND " + reference;
  };
  return select("1") + named + " UNION ALL " + select("2") + " IS NULL ORDER BY server_seq";
}

// A text[] literal of the ids' JSON texts, the form PostgreSQL's key has.
std::string postgres_array(const std::set<std::string>& ids) {
  std::string out = "{";
  for (const std::string& id : ids) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : Json(id).dump()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The live lessons or completions that may name one of `ids`, in seq order.
std::vector<sync::FeedRow> live_rows_referencing(soci::session& sql, const std::string& account,
                                                 const std::string& entity_type,
                                                 const std::set<std::string>& ids) {
  std::vector<sync::FeedRow> out;
  if (ids.empty()) return out;
  const bool postgres = sql.get_backend_name() == "postgresql";
  const std::string key_list = postgres ? postgres_array(ids) : Json(ids).dump();
  sync::FeedRow row;
  soci::statement query =
      (sql.prepare << referencing_query(postgres), soci::into(row.entity_type),
       soci::into(row.entity_id), soci::into(row.action), soci::into(row.payload),
       soci::into(row.server_seq), soci::use(account), soci::use(entity_type), soci::use(key_list),
       soci::use(account), soci::use(entity_type));
  query.execute();
  while (query.fetch()) out.push_back(row);
  return out;
}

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
  for (const sync::FeedRow& row : base) {
    // The preference row is the account's one row of its kind (the server keys it by user id).
    if (row.entity_type == "user_pref" && (!out.preferences || row.entity_id == account)) {
      Json payload = Json::parse(row.payload, nullptr, false);
      if (payload.is_object()) out.preferences = std::move(payload);
    }
  }

  const std::set<std::string> plans = plans_shown(family::family_rows(views), now_ms, time);
  const std::vector<sync::FeedRow> lessons = live_rows_referencing(sql, account, "lesson", plans);
  std::vector<family::StoredRow> lesson_views;
  add_views(lesson_views, lessons);
  std::set<std::string> lesson_ids;
  for (const family::Lesson& lesson : family::family_rows(lesson_views).lessons) {
    if (plans.contains(lesson.week_plan_id)) lesson_ids.insert(lesson.id);
  }
  const std::vector<sync::FeedRow> completions =
      live_rows_referencing(sql, account, "lesson_completion", lesson_ids);

  add_views(views, lessons);
  add_views(views, completions);
  out.family = family::family_rows(views);
  return out;
}

}  // namespace tarnoveli::server::reminders
