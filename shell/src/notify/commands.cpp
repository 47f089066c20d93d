#include "notify/commands.h"

#include <glib.h>

#include <array>

#include "notify/notice_text.h"
#include "platform/gobject_ptr.h"

namespace tarnoveli::notify {

namespace {

constexpr const char* kProductName = "Tarnoveli";

}  // namespace

std::string inbox_id_key(const std::optional<std::string>& title,
                         const std::optional<std::string>& body, std::int64_t now_ms) {
  return "__inbox__:" + written_form(title) + ":" + written_form(body) + ":" +
         std::to_string(now_ms);
}

void notify_show(const NotifyEnv& env, const std::optional<std::string>& title,
                 const std::optional<std::string>& body, ShowDone done) {
  Notification notification;
  notification.id = notification_id(inbox_id_key(title, body, env.schedule.now_ms()));
  notification.title = title.value_or(kProductName);
  notification.body = body.value_or("");
  notification.extras["tv_key"] = "__inbox__";
  env.schedule.service->show(notification, std::move(done));
}

void notify_test(const NotifyEnv& env, const std::optional<std::string>& title,
                 const std::optional<std::string>& body, const std::optional<std::string>& date,
                 const std::optional<std::string>& lesson, const std::optional<std::string>& child,
                 ShowDone done) {
  Notification notification;
  notification.id = notification_id("__test__");
  notification.title = title.value_or(kProductName);
  notification.body = body.value_or("Notification test");
  notification.extras["tv_key"] = "__test__";
  if (date) notification.extras["date"] = *date;
  if (lesson) notification.extras["lesson"] = *lesson;
  if (child) notification.extras["child"] = *child;
  env.schedule.service->show(notification, std::move(done));
}

nlohmann::ordered_json notify_take_pending_route(NotifyState& state) {
  std::optional<NotificationRoute> route = state.take_route();
  if (!route) return nullptr;
  return serialize_notification_route(*route);
}

SettingsLauncher desktop_settings_launcher() {
  return []() -> platform::Status {
    // The desktops' own notification settings pages; the first one installed is opened.
    static const std::array<std::array<const char*, 3>, 2> kPrograms{{
        {"gnome-control-center", "notifications", nullptr},
        {"systemsettings", "kcm_notifications", nullptr},
    }};
    std::string last_error = "no notification settings program found";
    for (const auto& program : kPrograms) {
      platform::GErrorPtr error;
      // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself: no handle, no zombie.
      if (g_spawn_async(nullptr, const_cast<char**>(program.data()), nullptr, G_SPAWN_SEARCH_PATH,
                        nullptr, nullptr, nullptr, platform::ErrorSlot(error))) {
        return platform::done();
      }
      if (error) last_error = error->message;
    }
    return platform::Failure{last_error};
  };
}

}  // namespace tarnoveli::notify
