#include "platform/libnotify_service.h"

#include <libnotify/notify.h>
#include <pthread.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/json.h"
#include "platform/text.h"

namespace tarnoveli::shell::platform {

namespace {

constexpr const char* kExtrasKey = "tarnoveli-extras";
constexpr const char* kNoticeThreadName = "notify-dbus";  // at most 15 characters for the kernel

// Asked for every notice: the service behind the bus name may have been replaced meanwhile.
bool service_reads_body_markup() {
  const GStringListPtr caps(notify_get_server_caps());
  for (const GList* cap = caps.get(); cap != nullptr; cap = cap->next) {
    if (std::string_view(static_cast<const char*>(cap->data)) == "body-markup") return true;
  }
  return false;
}

// Everything libnotify touches lives on one thread of its own with its own main context: its calls
// wait for the service (up to D-Bus's time-out when the service hangs), and the window must never
// wait with them. libnotify is not shared between threads, and the service's signals (a tap, its
// activation token, a close) arrive on this thread too, since its connection was made here.
class NoticeThread {
 public:
  explicit NoticeThread(std::string app_name)
      : app_name_(std::move(app_name)), context_(g_main_context_new()) {}

  // Runs the loop for the rest of the process; the thread keeps this object alive.
  static void start(std::shared_ptr<NoticeThread> self) {
    std::thread([self = std::move(self)] {
      pthread_setname_np(pthread_self(), kNoticeThreadName);
      g_main_context_push_thread_default(self->context_.get());
      const GMainLoopPtr loop(g_main_loop_new(self->context_.get(), FALSE));
      g_main_loop_run(loop.get());  // never quits: notices may come until the process ends
    }).detach();
  }

  void show(const Notification& notification, ShowDone done) {
    using Job = std::pair<Notification, ShowDone>;
    auto job =
        std::make_unique<std::pair<NoticeThread*, Job>>(this, Job{notification, std::move(done)});
    g_main_context_invoke_full(
        context_.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<std::pair<NoticeThread*, Job>*>(data);
          const Status status = pending->first->show_here(pending->second.first);
          if (pending->second.second) pending->second.second(status);
          return G_SOURCE_REMOVE;
        },
        job.release(),
        [](gpointer data) {
          std::unique_ptr<std::pair<NoticeThread*, Job>>(
              static_cast<std::pair<NoticeThread*, Job>*>(data));
        });
  }

  void add_action_listener(ActionListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }

 private:
  Status show_here(const Notification& notification) {
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return Failure{"cannot reach the notification service"};
    // Titles are never markup; a body is only where the service says it reads markup.
    const std::string body =
        service_reads_body_markup() ? markup_escape(notification.body) : notification.body;
    GObjectPtr<NotifyNotification> shown(
        notify_notification_new(notification.title.c_str(), body.c_str(), nullptr));
    g_object_set_data_full(G_OBJECT(shown.get()), kExtrasKey,
                           g_strdup(notification.extras.dump().c_str()), g_free);
    notify_notification_set_hint(shown.get(), "x-tarnoveli-id",
                                 g_variant_new_int32(notification.id));
    notify_notification_add_action(shown.get(), "default", "打开", &NoticeThread::on_default, this,
                                   nullptr);
    // The action callback needs the object alive until the service closes the notice: a shown
    // notice's reference passes to its "closed" handler.
    g_signal_connect(shown.get(), "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer) {
                       const GObjectPtr<NotifyNotification> last(closed);
                     }),
                     nullptr);
    GErrorPtr error;
    if (!notify_notification_show(shown.get(), ErrorSlot(error)))
      return Failure{error ? error->message : "the notification could not be shown"};
    static_cast<void>(shown.release());
    return done();
  }

  static void on_default(NotifyNotification* shown, char*, gpointer self_ptr) {
    auto* self = static_cast<NoticeThread*>(self_ptr);
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(shown), kExtrasKey));
    ActionEvent event{"tap", Json::parse(text ? text : "{}", nullptr, false), {}};
    if (!event.extras->is_object()) event.extras = Json::object();
    // Valid only while the action is being reported.
    if (const char* token = notify_notification_get_activation_token(shown))
      event.activation_token = token;
    std::vector<ActionListener> listeners;
    {
      std::lock_guard lock(self->mutex_);
      listeners = self->listeners_;
    }
    for (const auto& listener : listeners) listener(event);
  }

  std::string app_name_;
  GMainContextPtr context_;  // the thread's loop runs on it for the life of the process
  std::mutex mutex_;
  std::vector<ActionListener> listeners_;
};

class LibnotifyService : public NotificationService {
 public:
  explicit LibnotifyService(std::string app_name)
      : thread_(std::make_shared<NoticeThread>(std::move(app_name))) {
    NoticeThread::start(thread_);
  }

  // From the window thread (the page's commands) and the timer thread alike: handed over, never
  // waited for.
  void show(const Notification& notification, ShowDone done) override {
    thread_->show(notification, std::move(done));
  }

  void add_action_listener(ActionListener listener) override {
    thread_->add_action_listener(std::move(listener));
  }

 private:
  std::shared_ptr<NoticeThread> thread_;
};

}  // namespace

std::shared_ptr<NotificationService> libnotify_service(const std::string& app_name) {
  return std::make_shared<LibnotifyService>(app_name);
}

}  // namespace tarnoveli::shell::platform
