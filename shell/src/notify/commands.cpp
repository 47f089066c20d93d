/*
 * Builds the notices that the show and test commands hand to the notification service, and turns a
 * pending tap route into JSON. Both show functions return at once and report through the done
 * callback.
 */
#include "notify/commands.h"

#include "notify/notice_text.h"
#include "platform/json.h"

namespace tarnoveli::shell::notify {

namespace {

constexpr const char* kProductName = "Tarnoveli";

}  // namespace

std::string inbox_id_key(const std::optional<std::string>& title,
                         const std::optional<std::string>& body, std::int64_t now_ms) {
  // For title Hi, no body and now 1000, the key is __inbox__:Some("Hi"):None:1000. The millisecond
  // gives repeated notices with the same texts different ids.
  return "__inbox__:" + written_form(title) + ":" + written_form(body) + ":" +
         std::to_string(now_ms);
}

void notify_show(const NotifyEnv& env, const std::optional<std::string>& title,
                 const std::optional<std::string>& body, platform::ShowDone done) {
  platform::Notification notification;
  notification.id = notification_id(inbox_id_key(title, body, env.schedule.now_ms()));
  // An absent title falls back to the product name, and an absent body to empty text.
  notification.title = title.value_or(kProductName);
  notification.body = body.value_or("");
  notification.extras["tv_key"] = "__inbox__";
  env.schedule.service->show(notification, std::move(done));
}

void notify_test(const NotifyEnv& env, const std::optional<std::string>& title,
                 const std::optional<std::string>& body, const std::optional<std::string>& date,
                 const std::optional<std::string>& lesson, const std::optional<std::string>& child,
                 platform::ShowDone done) {
  platform::Notification notification;
  // The test notice's id comes from a fixed key, so every test notice gets the same id.
  notification.id = notification_id("__test__");
  notification.title = title.value_or(kProductName);
  notification.body = body.value_or("Notification test");
  notification.extras["tv_key"] = "__test__";
  if (date) notification.extras["date"] = *date;
  if (lesson) notification.extras["lesson"] = *lesson;
  if (child) notification.extras["child"] = *child;
  env.schedule.service->show(notification, std::move(done));
}

platform::Json notify_take_pending_route(NotifyState& state) {
  std::optional<NotificationRoute> route = state.take_route();
  // With no pending route, the answer is JSON null.
  if (!route) return nullptr;
  return serialize_notification_route(*route);
}

}  // namespace tarnoveli::shell::notify
