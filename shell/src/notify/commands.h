// The bodies of the notification commands, independent of how calls arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "notify/notify_state.h"
#include "notify/schedule.h"
#include "platform/json.h"
#include "platform/notification_service.h"
#include "platform/result.h"

namespace tarnoveli::shell::notify {

// Starts the system's notification settings without waiting; a failure carries the system's text.
using SettingsLauncher = std::function<platform::Status()>;

struct NotifyEnv {
  ScheduleEnv schedule;
  SettingsLauncher open_settings;
};

// Both return at once; `done` hears later how the show went, a failure in the service's words.
void notify_show(const NotifyEnv& env, const std::optional<std::string>& title,
                 const std::optional<std::string>& body, platform::ShowDone done);
void notify_test(const NotifyEnv& env, const std::optional<std::string>& title,
                 const std::optional<std::string>& body, const std::optional<std::string>& date,
                 const std::optional<std::string>& lesson, const std::optional<std::string>& child,
                 platform::ShowDone done);
// The desktop asks no permission for notices.
inline std::string notify_request_permission() { return "granted"; }
// The route in its JSON form, or null.
platform::Json notify_take_pending_route(NotifyState& state);

// The id key of an inbox notice shown at that millisecond.
std::string inbox_id_key(const std::optional<std::string>& title,
                         const std::optional<std::string>& body, std::int64_t now_ms);

}  // namespace tarnoveli::shell::notify
