// Reads the synced rows a reminder list can depend on, inside the caller's session: the children,
// plans and preferences, then only the lessons of the plans the list's weeks show and only the
// completions of those lessons, so that a long history costs no more than its last weeks.
#pragma once

#include <soci/soci.h>

#include <cstdint>
#include <optional>
#include <string>

#include "family/rows.hpp"
#include "reminders/reminder_plan.hpp"

namespace tarnoveli::server::reminders {

struct ReminderRows {
  family::FamilyRows family;
  std::optional<Json> preferences;  // the payload of the account's preference row
};

ReminderRows load_reminder_rows(soci::session& sql, const std::string& account, std::int64_t now_ms,
                                const FamilyTime& time);

}  // namespace tarnoveli::server::reminders
