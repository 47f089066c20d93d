// A tap on a shown notice: the window comes to the front, the lesson's route is kept until the web
// UI takes it, and the running web UI is told at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notify/notify_state.h"
#include "platform/json.h"
#include "platform/notification_service.h"

namespace tarnoveli::shell::notify {

inline constexpr const char* kNotificationClickEvent = "tarnoveli://notification-click";

// What a tap reaches besides the state: the window "main" and the pages.
struct TapTarget {
  // Restores, shows and focuses the window "main" when it exists, with the service's activation
  // token (empty when it gave none); results are ignored.
  std::function<void(const std::string& activation_token)> raise_main_window;
  // Emits the event with the route to every page; a failure is ignored.
  std::function<void(const platform::Json& route)> emit_click;
};

// The value of the key when it is a JSON string; absent for anything else.
std::optional<std::string> extra_string(const platform::Json& extras, const std::string& key);

// Absent when the event carries no notice.
std::optional<NotificationRoute> route_from_extras(const platform::ActionEvent& event);

void handle_notification_action(const platform::ActionEvent& event, NotifyState& state,
                                const TapTarget& target);

// Registers the tap listener once; it shares the state for the life of the process.
void install_click_listener(platform::NotificationService& service,
                            std::shared_ptr<NotifyState> state, TapTarget target);

}  // namespace tarnoveli::shell::notify
