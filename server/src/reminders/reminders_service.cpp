#include "reminders/reminders_service.hpp"

#include "family/rows.hpp"
#include "reminders/reminder_plan.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::reminders {

Result<Json> RemindersService::list(const std::string& account_id) const {
  auto stored = db_.snapshot([&](soci::session& sql) -> Result<std::vector<sync::FeedRow>> {
    return sync::live_rows(sql, account_id);
  });
  if (!stored.ok()) return stored.failure();

  std::vector<family::StoredRow> rows;
  rows.reserve(stored->size());
  std::optional<Json> preferences;
  for (const sync::FeedRow& row : stored.value()) {
    rows.push_back({row.entity_type, row.entity_id, row.payload});
    // The preference row is the account's one row of its kind (the server keys it by user id).
    if (row.entity_type == "user_pref" && (!preferences || row.entity_id == account_id)) {
      Json payload = Json::parse(row.payload, nullptr, false);
      if (payload.is_object()) preferences = std::move(payload);
    }
  }
  const FamilyTime family_time{local_date, local_epoch_ms};
  const auto reminders = plan_reminders(family::family_rows(rows),
                                        reminder_leads(preferences ? &*preferences : nullptr),
                                        clock_.now_ms(), family_time);
  Json out = Json::array();
  for (const Reminder& r : reminders) {
    out.push_back({{"notification_key", r.notification_key},
                   {"state", r.state},
                   {"lesson_date", r.lesson_date},
                   {"start_time", r.start_time},
                   {"remind_at", iso_local(r.remind_at_ms)},
                   {"lesson_id", r.lesson_id},
                   {"child_id", r.child_id},
                   {"child_name", r.child_name},
                   {"course_name", r.course_name}});
  }
  return out;
}

}  // namespace tarnoveli::server::reminders
