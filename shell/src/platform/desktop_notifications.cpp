#include "platform/desktop_notifications.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace tarnoveli::shell::platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kNoticeThreadName = "notify-dbus";  // at most 15 characters for the kernel
// D-Bus's own default wait for an answer; each notice waits alone.
constexpr int kNotifyTimeoutMs = 25'000;
// The capabilities only choose how the body is written: a service that does not say soon gets it
// as written.
constexpr int kCapabilitiesTimeoutMs = 5'000;

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

bool lists_body_markup(GVariant* reply) {
  if (!reply) return false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  bool found = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap))
    found = found || std::string_view(cap) == "body-markup";
  g_variant_iter_free(caps);
  return found;
}

// Everything that speaks to the service lives on one thread of its own with its own main context,
// so that the window never waits for the service; its answers and signals (a tap, its activation
// token, a close) arrive on this thread too. Calls do not wait for each other.
class NoticeThread {
 public:
  explicit NoticeThread(std::string app_name)
      : app_name_(std::move(app_name)), context_(g_main_context_new()) {}

  // Runs the loop for the rest of the process; the thread keeps this object alive.
  static void start(std::shared_ptr<NoticeThread> self) {
    constexpr std::size_t kStack = 512 * 1024;
    const bool started = start_thread(kNoticeThreadName, kStack, [self = std::move(self)] {
      g_main_context_push_thread_default(self->context_.get());
      const GMainLoopPtr loop(g_main_loop_new(self->context_.get(), FALSE));
      g_main_loop_run(loop.get());  // never quits: notices may come until the process ends
    });
    // Without it notices wait unshown, as they would behind a service that never answers.
    static_cast<void>(started);
  }

  void show(const Notification& notification, ShowDone done) {
    auto job = std::make_unique<PendingShow>(PendingShow{this, notification, std::move(done)});
    g_main_context_invoke_full(
        context_.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
          NoticeThread* thread = pending->thread;
          thread->ask_capabilities(std::move(pending));
          return G_SOURCE_REMOVE;
        },
        job.release(), nullptr);
  }

  void add_action_listener(ActionListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }

 private:
  struct PendingShow {
    NoticeThread* thread;
    Notification notification;
    ShowDone done;
    void finish(const Status& status) const {
      if (done) done(status);
    }
  };

  // The session bus, reached on this thread so that its answers and signals come here.
  GDBusConnection* bus() {
    if (bus_) return bus_.get();
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return nullptr;
    g_dbus_connection_signal_subscribe(bus_.get(), nullptr, kInterface, nullptr, kObjectPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &NoticeThread::on_signal,
                                       this, nullptr);
    return bus_.get();
  }

  // Asked for every notice: the service behind the bus name may have been replaced meanwhile.
  void ask_capabilities(std::unique_ptr<PendingShow> pending) {
    GDBusConnection* connection = bus();
    if (!connection)
      return pending->finish(Failure::unavailable("cannot reach the notification service"));
    g_dbus_connection_call(connection, kBusName, kObjectPath, kInterface, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                           kCapabilitiesTimeoutMs, nullptr, &NoticeThread::on_capabilities,
                           pending.release());
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
    const VariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    NoticeThread* thread = pending->thread;
    thread->notify(std::move(pending), lists_body_markup(reply.get()));
  }

  void notify(std::unique_ptr<PendingShow> pending, bool reads_markup) {
    const Notification& notification = pending->notification;
    // Titles are never markup; a body is only where the service says it reads markup.
    const std::string body = reads_markup ? markup_escape(notification.body) : notification.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "打开");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "x-tarnoveli-id", g_variant_new_int32(notification.id));
    GVariant* arguments =
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0U, "", notification.title.c_str(),
                      body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus_.get(), kBusName, kObjectPath, kInterface, "Notify", arguments,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                           &NoticeThread::on_notified, pending.release());
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
    GErrorPtr error;
    const VariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, ErrorSlot(error)));
    if (!reply) {
      return pending->finish(
          Failure::unavailable(error ? error->message : "the notification could not be shown"));
    }
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    // Kept until the service says the notice closed: a tap on it (also from the message tray)
    // reads them back.
    pending->thread->shown_[id] = pending->notification.extras;
    pending->finish(done());
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* member, GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<NoticeThread*>(self_ptr);
    const std::string_view name(member);
    if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      if (self->shown_.contains(id)) self->tokens_[id] = token;
    } else if (name == "ActionInvoked" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      const auto shown = self->shown_.find(id);
      if (shown == self->shown_.end() || std::string_view(action) != "default") return;
      ActionEvent event{"tap", shown->second, {}};
      if (const auto token = self->tokens_.find(id); token != self->tokens_.end()) {
        event.activation_token = token->second;
        self->tokens_.erase(token);
      }
      self->report(event);
    } else if (name == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      self->shown_.erase(id);
      self->tokens_.erase(id);
    }
  }

  void report(const ActionEvent& event) {
    std::vector<ActionListener> listeners;
    {
      std::lock_guard lock(mutex_);
      listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(event);
  }

  std::string app_name_;
  GMainContextPtr context_;  // the thread's loop runs on it for the life of the process
  GObjectPtr<GDBusConnection> bus_;
  // Of this thread alone: the extras of the notices shown and not yet closed, by the service's id,
  // and the activation tokens the service gave ahead of a tap.
  std::map<guint32, Json> shown_;
  std::map<guint32, std::string> tokens_;
  std::mutex mutex_;
  std::vector<ActionListener> listeners_;
};

class DesktopNotifications : public NotificationService {
 public:
  explicit DesktopNotifications(std::string app_name)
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

std::shared_ptr<NotificationService> desktop_notification_service(const std::string& app_name) {
  return std::make_shared<DesktopNotifications>(app_name);
}

}  // namespace tarnoveli::shell::platform
