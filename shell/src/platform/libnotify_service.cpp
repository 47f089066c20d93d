#include "platform/libnotify_service.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "notify/notice_text.h"
#include "platform/gobject_ptr.h"

namespace tarnoveli::platform {

namespace {

constexpr const char* kExtrasKey = "tarnoveli-extras";

// Asked for every notice: the service behind the bus name may have been replaced meanwhile.
bool service_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (std::string_view(static_cast<const char*>(cap->data)) == "body-markup") markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyService : public notify::NotificationService {
 public:
  explicit LibnotifyService(std::string app_name) : app_name_(std::move(app_name)) {}

  Status show(const notify::Notification& notification) override {
    GMainContext* loop = g_main_context_default();
    if (g_main_context_is_owner(loop)) return show_here(notification);
    // Workers hand their notice to the window thread and do not wait: libnotify is not shared
    // between threads, and a worker's failure is ignored anyway.
    auto* pending = new std::pair<LibnotifyService*, notify::Notification>(this, notification);
    g_main_context_invoke_full(
        loop, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<LibnotifyService*, notify::Notification>*>(data);
          (void)job->first->show_here(job->second);
          return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
          delete static_cast<std::pair<LibnotifyService*, notify::Notification>*>(data);
        });
    return done();
  }

  void add_action_listener(notify::ActionListener listener) override {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }

 private:
  Status show_here(const notify::Notification& notification) {
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return Failure{"cannot reach the notification service"};
    // Titles are never markup; a body is only where the service says it reads markup.
    const std::string body =
        service_reads_body_markup() ? notify::markup_escape(notification.body) : notification.body;
    NotifyNotification* shown =
        notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
    g_object_set_data_full(G_OBJECT(shown), kExtrasKey,
                           g_strdup(notification.extras.dump().c_str()), g_free);
    notify_notification_set_hint(shown, "x-tarnoveli-id", g_variant_new_int32(notification.id));
    notify_notification_add_action(shown, "default", "打开", &LibnotifyService::on_default, this,
                                   nullptr);
    // The action callback needs the object alive until the service closes the notice.
    g_signal_connect(
        shown, "closed",
        G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }), nullptr);
    GErrorPtr error;
    if (notify_notification_show(shown, ErrorSlot(error))) return done();
    g_object_unref(shown);
    return Failure{error ? error->message : "the notification could not be shown"};
  }

  static void on_default(NotifyNotification* shown, char*, gpointer self_ptr) {
    auto* self = static_cast<LibnotifyService*>(self_ptr);
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(shown), kExtrasKey));
    notify::ActionEvent event{"tap",
                              nlohmann::ordered_json::parse(text ? text : "{}", nullptr, false)};
    if (!event.extras->is_object()) event.extras = nlohmann::ordered_json::object();
    std::vector<notify::ActionListener> listeners;
    {
      std::lock_guard lock(self->mutex_);
      listeners = self->listeners_;
    }
    for (const auto& listener : listeners) listener(event);
  }

  std::string app_name_;
  std::mutex mutex_;
  std::vector<notify::ActionListener> listeners_;
};

}  // namespace

std::shared_ptr<notify::NotificationService> libnotify_service(const std::string& app_name) {
  return std::make_shared<LibnotifyService>(app_name);
}

}  // namespace tarnoveli::platform
