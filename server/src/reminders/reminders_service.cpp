/*
 * Answers one account's reminder list: reads its rows in one database snapshot, runs them through
 * the reminder rules with a single reading of the clock, and turns each reminder into a JSON
 * object.
 */
#include "reminders/reminders_service.hpp"

#include "core/calendar.hpp"
#include "reminders/reminder_plan.hpp"
#include "reminders/reminder_store.hpp"

namespace tarnoveli::server::reminders {

Result<Json> RemindersService::list(const std::string& account_id) const {
  // The same instant chooses which plans are loaded and sets each reminder's state, so the two
  // cannot disagree.
  const std::int64_t now_ms = clock_.now_ms();
  const FamilyTime family_time{calendar::local_date, calendar::local_epoch_ms};
  auto stored = db_.snapshot([&](soci::session& sql) -> Result<ReminderRows> {
    return load_reminder_rows(sql, account_id, now_ms, family_time);
  });
  if (!stored.ok()) return stored.failure();

  // Without a preference row, reminder_leads gets a null payload and the default leads apply.
  const auto reminders = plan_reminders(
      stored->family, reminder_leads(stored->preferences ? &*stored->preferences : nullptr), now_ms,
      family_time);
  Json out = Json::array();
  for (const Reminder& r : reminders) {
    out.push_back({{"notification_key", r.notification_key},
                   {"state", r.state},
                   {"lesson_date", r.lesson_date},
                   {"start_time", r.start_time},
                   {"start_at", iso_local(r.start_ms)},
                   {"remind_at", iso_local(r.remind_at_ms)},
                   {"lesson_id", r.lesson_id},
                   {"child_id", r.child_id},
                   {"child_name", r.child_name},
                   {"course_name", r.course_name}});
  }
  return out;
}

}  // namespace tarnoveli::server::reminders
