// GET /reminders' logic: the account's synced rows and preferences through the reminder rules.
#pragma once

#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::reminders {

class RemindersService {
 public:
  RemindersService(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // A list of {notification_key, state, lesson_date, start_time, start_at, remind_at, lesson_id,
  // child_id, child_name, course_name}; start_at and remind_at are instants with the family's
  // offset.
  Result<Json> list(const std::string& account_id) const;

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::reminders
