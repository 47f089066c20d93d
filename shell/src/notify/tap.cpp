/*
 * Turns a tap on a shown notice into a lesson route: the route is read from the event's string
 * extras, the main window is raised, the route is stored in the shared state and then sent to the
 * pages. install_click_listener binds handle_notification_action to the notification service
 * together with its own share of the state.
 */
#include "notify/tap.h"

#include "platform/json.h"

namespace tarnoveli::shell::notify {

platform::Json serialize_notification_route(const NotificationRoute& route) {
  // Starts from an empty object, so a route with no fields serializes as {}.
  platform::Json out = platform::Json::object();
  if (route.date) out["date"] = *route.date;
  if (route.lesson) out["lesson"] = *route.lesson;
  if (route.child) out["child"] = *route.child;
  return out;
}

std::optional<std::string> extra_string(const platform::Json& extras, const std::string& key) {
  if (!extras.is_object()) return std::nullopt;
  const auto it = extras.find(key);
  if (it == extras.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<NotificationRoute> route_from_extras(const platform::ActionEvent& event) {
  // An event with extras but none of the three keys still gives a route, with every field absent.
  if (!event.extras) return std::nullopt;
  return NotificationRoute{extra_string(*event.extras, "date"),
                           extra_string(*event.extras, "lesson"),
                           extra_string(*event.extras, "child")};
}

void handle_notification_action(const platform::ActionEvent& event, NotifyState& state,
                                const TapTarget& target) {
  // Only the "tap" action carries a route; every other action is ignored.
  if (event.action_id != "tap") return;
  std::optional<NotificationRoute> route = route_from_extras(event);
  if (!route) return;
  // Either hook may be left empty and is then skipped.
  if (target.raise_main_window) target.raise_main_window(event.activation_token);
  // Stored before the event goes out, so a page that is not listening yet still finds it.
  state.store_route(*route);
  if (target.emit_click) target.emit_click(serialize_notification_route(*route));
}

void install_click_listener(platform::NotificationService& service,
                            std::shared_ptr<NotifyState> state, TapTarget target) {
  service.add_action_listener(
      [state = std::move(state), target = std::move(target)](const platform::ActionEvent& event) {
        handle_notification_action(event, *state, target);
      });
}

}  // namespace tarnoveli::shell::notify
