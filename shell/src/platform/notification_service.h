// The desktop's notification service as the shell sees it: show a notice with a
// numeric id, a title, a body and text extras, and report what the user did with one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace tarnoveli::shell::platform {

struct Notification {
  std::int32_t id = 0;
  std::string title;             // as written
  std::string body;              // as written: a service that reads markup gets it escaped
  Json extras = Json::object();  // text values, in order
};

// What the user did: the action id ("tap" for the notice itself) and, when the action concerns a
// shown notice, that notice's extras, and the token with which the desktop lets the program the
// user acted on take the focus (Wayland refuses the focus without one), when the service gave one.
struct ActionEvent {
  std::string action_id;
  std::optional<Json> extras;
  std::string activation_token;  // empty when none was given
};

using ActionListener = std::function<void(const ActionEvent&)>;
// Told how a show ended; may be called on another thread than the one that asked.
using ShowDone = std::function<void(const Status&)>;

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Never waits for the service: `done` (may be empty) hears later how it went, a failure in the
  // service's own words. May be called from any thread.
  virtual void show(const Notification& notification, ShowDone done) = 0;
  // Listeners are kept for the life of the service and called on the thread that reports actions.
  virtual void add_action_listener(ActionListener listener) = 0;
};

}  // namespace tarnoveli::shell::platform
