// The GTK 3 + WebKitGTK 4.1 backend: the windows with their web views, the embedded content behind
// the app scheme, the injected scripts and the bridge that hands page calls to the runtime.
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libsoup/soup.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/scoped_fd.h"
#include "platform/window.h"

namespace tarnoveli::shell::platform {

namespace {

constexpr const char* kBridgeName = "tarnoveli";

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const {
    if (script) webkit_user_script_unref(script);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply) webkit_script_message_reply_unref(reply);
  }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* dialog) const {
    if (dialog) webkit_script_dialog_unref(dialog);
  }
};
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref>;

// Runs the task on the main loop's thread: at once when called there, else queued.
void invoke_on_main(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

// Presents the window with the token the desktop gave for the user's action, so that the
// compositor lets it take the focus: on Wayland as the xdg-activation token the focus request
// carries, on X11 as the startup id (with its time, where it has one). Without a token: a plain
// present, which Wayland may answer with a "ready" notice only.
void present_with_token(GtkWindow* window, const std::string& token) {
  if (token.empty()) return gtk_window_present(window);
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return gtk_window_present_with_time(window, GDK_CURRENT_TIME);
  }
#endif
  gtk_window_set_startup_id(window, token.c_str());
  gtk_window_present(window);
}

// A GBytes that owns the string it views.
GBytesPtr bytes_owning(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string& view = *owned;
  return GBytesPtr(g_bytes_new_with_free_func(
      view.data(), view.size(),
      [](gpointer s) { std::unique_ptr<std::string>(static_cast<std::string*>(s)); },
      owned.release()));
}

class WebWindow;

struct Backend {
  Runtime& runtime;
  GObjectPtr<WebKitWebContext> web_context;
  std::vector<std::unique_ptr<WebWindow>> windows;
  int open_windows = 0;
  std::optional<Failure> setup_failure;  // ends the loop; run_backend answers it
};

class WebWindow final : public Window {
 public:
  WebWindow(Backend& backend, const WindowConfig& config)
      : backend_(backend), label_(config.label) {
    const AppContext& context = backend.runtime.context();
    content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    for (const InjectedScript& script : context.scripts) {
      add_script(std::string(script.source), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    }
    if (!context.probe_script.empty() && label_ == "main")
      add_script(context.probe_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    g_signal_connect(content_.get(), "script-message-with-reply-received::tarnoveli",
                     G_CALLBACK(&WebWindow::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                           kBridgeName, nullptr);

    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context.get(),
                                     "user-content-manager", content_.get(), nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(&WebWindow::on_size_allocate), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebWindow::on_script_dialog), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_window_set_resizable(window_, config.resizable);
    if (config.min_width || config.min_height) {
      GdkGeometry hints{};
      hints.min_width = config.min_width.value_or(0);
      hints.min_height = config.min_height.value_or(0);
      gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (context.default_icon) set_icon(*context.default_icon);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&WebWindow::on_key_press), this);
    ++backend_.open_windows;

    const std::string start =
        std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + config.url;
    webkit_web_view_load_uri(view_, start.c_str());
  }

  const std::string& label() const override { return label_; }

  void show() override {
    if (window_) gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void bring_to_front(const std::string& activation_token) override {
    invoke_on_main([this, activation_token] {
      if (!window_) return;
      gtk_window_deiconify(window_);
      gtk_widget_show_all(GTK_WIDGET(window_));
      present_with_token(window_, activation_token);
    });
  }

  void evaluate_script(const std::string& script) override {
    invoke_on_main([this, script] {
      if (view_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }

  double scale_factor() const override {
    return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
  }

  PixelSize inner_size() const override {
    if (!view_) return {};
    const int scale = static_cast<int>(scale_factor());
    return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
            gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale};
  }

  void set_zoom(double factor) override {
    if (view_) webkit_web_view_set_zoom_level(view_, factor);
  }

  // As the family's close would; the last window closed ends the loop.
  void close() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

 private:
  void add_script(const std::string& source, WebKitUserScriptInjectionTime when) {
    UserScriptPtr script(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());
  }

  void set_icon(const WindowIcon& icon) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    gdk_pixbuf_loader_set_size(loader.get(), icon.size, icon.size);
    const bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon.png.data()),
                                icon.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
      gtk_window_set_icon(window_, pixbuf);
    }
  }

  // The reply and its script context, kept until the answer, which may come from another thread.
  struct PendingReply {
    GObjectPtr<JSCContext> context;
    ScriptReplyPtr reply;
  };

  static Resolver reply_resolver(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(PendingReply{
        GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
        ScriptReplyPtr(webkit_script_message_reply_ref(reply))});
    // The answer takes the only reference along, so the reply is released on the main thread.
    return Resolver([pending](bool ok, const Json& payload) mutable {
      Json answer{{"ok", ok}};
      answer[ok ? "value" : "error"] = payload;
      invoke_on_main([pending = std::move(pending), text = json_text(answer)] {
        GObjectPtr<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
        webkit_script_message_reply_return_value(pending->reply.get(), value.get());
      });
    });
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    Resolver resolver = reply_resolver(value, reply);
    GCharPtr json_text(jsc_value_to_json(value, 0));
    auto message = read_command_call(json_text ? json_text.get() : "");
    if (!message.ok()) {
      resolver.reject(message.failure().message);
      return TRUE;
    }
    // The page's address as the web view reports it, never as the page says.
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    Runtime& runtime = self->backend_.runtime;
    Invoke call{std::move(message->command),
                std::move(message->args),
                self->label_,
                &runtime.app(),
                std::move(resolver),
                {}};
    runtime.dispatch(call, uri ? uri : "");
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // A file dropped on the window would otherwise replace the web UI with that file.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, "file:")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // F5 and Ctrl+R reload the page, as in a browser: the page asks the family to refresh after
  // some changes, and a page with unsaved edits asks first.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool reload = (event->keyval == GDK_KEY_F5 && modifiers == 0) ||
                        ((event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R) &&
                         modifiers == GDK_CONTROL_MASK);
    if (!reload || !self->view_) return FALSE;
    webkit_web_view_reload(self->view_);
    return TRUE;
  }

  // A page's alert, confirm, prompt and leave question, as a dialog of the application's own:
  // the window's title and Chinese buttons, where the web view would title it with the page's
  // address. The page waits until the dialog is answered.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    if (!self->window_) return FALSE;
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    const char* message =
        leaving ? "离开此页面？未保存的修改将会丢失。" : webkit_script_dialog_get_message(dialog);
    GtkWidget* box = gtk_message_dialog_new(
        self->window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", message ? message : "");
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(self->window_));
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
      gtk_dialog_add_button(GTK_DIALOG(box), leaving ? "留在此页" : "取消", GTK_RESPONSE_CANCEL);
    GtkWidget* ok =
        gtk_dialog_add_button(GTK_DIALOG(box), leaving ? "离开" : "确定", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                        entry);
    }
    g_object_set_data(G_OBJECT(box), "tv-entry", entry);
    // The answer takes this reference along and drops it.
    g_signal_connect(box, "response", G_CALLBACK(&WebWindow::on_dialog_response),
                     ScriptDialogPtr(webkit_script_dialog_ref(dialog)).release());
    gtk_widget_show_all(box);
    gtk_widget_grab_focus(entry ? entry : ok);
    return TRUE;
  }

  static void on_dialog_response(GtkDialog* box, gint response, gpointer dialog_ptr) {
    const ScriptDialogPtr held(static_cast<WebKitScriptDialog*>(dialog_ptr));
    WebKitScriptDialog* dialog = held.get();
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (ok) {
          auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(box), "tv-entry"));
          webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
        }
        break;
      default:
        break;
    }
    webkit_script_dialog_close(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  static void on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    if (rect->width == self->last_width_ && rect->height == self->last_height_) return;
    self->last_width_ = rect->width;
    self->last_height_ = rect->height;
    self->backend_.runtime.window_resized(*self);
  }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (--self->backend_.open_windows == 0 && gtk_main_level() > 0) gtk_main_quit();
  }

  Backend& backend_;
  std::string label_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by its window
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list
  int last_width_ = -1;
  int last_height_ = -1;
};

void serve_embedded(WebKitURISchemeRequest* request, gpointer runtime_ptr) {
  const Runtime& runtime = *static_cast<const Runtime*>(runtime_ptr);
  const AppContext& context = runtime.context();
  GUriPtr uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr));
  std::optional<std::string> path;
  if (uri && g_strcmp0(g_uri_get_host(uri.get()), std::string(kAppHost).c_str()) == 0) {
    if (GCharPtr decoded{g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr)})
      path = decoded.get();
  }

  const AssetEntry* entry =
      path && context.assets ? resolve_asset(*context.assets, *path) : nullptr;
  std::optional<std::string> bytes = entry ? decompress(*entry) : std::nullopt;
  const bool found = bytes.has_value();
  GBytesPtr data = bytes_owning(found ? std::move(*bytes) : std::string());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(data.get()))));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (found) {
    const std::string type(content_type_for(entry->key));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    if (is_html(entry->key))
      soup_message_headers_replace(headers, "Content-Security-Policy",
                                   runtime.content_security_policy().c_str());
  } else {
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Where the save dialog starts: the desktop's downloads folder, else the home folder.
std::string default_save_folder() {
  const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads ? downloads : g_get_home_dir();
}

// The desktop's own save dialog (the file chooser portal where the desktop uses one), modal over
// the window that saves; it asks before replacing a file.
void ask_in_save_dialog(GtkWindow* parent, const SaveRequest& request, SaveAnswer answer) {
  GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      "保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  g_object_set_data_full(
      G_OBJECT(dialog.get()), "tarnoveli-answer",
      std::make_unique<SaveAnswer>(std::move(answer)).release(),
      [](gpointer data) { std::unique_ptr<SaveAnswer>(static_cast<SaveAnswer*>(data)); });
  g_signal_connect(
      dialog.get(), "response", G_CALLBACK(+[](GtkNativeDialog* shown, gint response, gpointer) {
        const GObjectPtr<GtkNativeDialog> held(shown);  // the reference it was made with
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(shown)));
          if (file) path = file.get();
        }
        (*static_cast<SaveAnswer*>(g_object_get_data(G_OBJECT(shown), "tarnoveli-answer")))(
            std::move(path));
      }),
      nullptr);
  // The shown dialog's reference passes to its answer.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.release()));
}

// A file the page saves (a link with a download name) waits until the family has chosen where it
// goes; a cancelled dialog cancels it, and nothing is written.
gboolean decide_download_destination(WebKitDownload* download, gchar* suggested_name,
                                     gpointer runtime_ptr) {
  const AppContext& context = static_cast<const Runtime*>(runtime_ptr)->context();
  auto held = std::make_shared<GObjectPtr<WebKitDownload>>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  SaveAnswer answer = [held](std::optional<std::string> path) {
    WebKitDownload* waiting = held->get();
    if (!path) return webkit_download_cancel(waiting);
    webkit_download_set_allow_overwrite(waiting, TRUE);  // the dialog asked before replacing
    webkit_download_set_destination(waiting, path->c_str());
  };
  const SaveRequest request{suggested_name ? suggested_name : "", default_save_folder()};
  if (context.save_chooser) {
    context.save_chooser(request, std::move(answer));
  } else {
    GtkWidget* view = GTK_WIDGET(webkit_download_get_web_view(download));
    GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
    ask_in_save_dialog(top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr, request,
                       std::move(answer));
  }
  return TRUE;  // decided later, when the answer comes
}

void watch_download(WebKitWebContext*, WebKitDownload* download, gpointer runtime_ptr) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_download_destination),
                   runtime_ptr);
}

std::string user_folder(const gchar* base, const std::string& identifier) {
  GCharPtr path(g_build_filename(base, identifier.c_str(), nullptr));
  return path.get();
}

// The processes this one started that still run (WebKit's network and web processes), each as a
// pidfd, which turns readable when that process ends.
std::vector<ScopedFd> running_children() {
  std::vector<ScopedFd> children;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream listed(task.path() / "children");
    for (pid_t pid = 0; listed >> pid;) {
      ScopedFd watched(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
      if (watched.valid()) children.push_back(std::move(watched));
    }
  }
  return children;
}

// Runs the loop until every one of the processes has ended, or the ceiling has passed.
void wait_until_ended(const std::vector<ScopedFd>& processes, guint ceiling_seconds) {
  struct Waiting {
    GMainLoop* loop;
    std::size_t running;
  };
  const GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  Waiting waiting{loop.get(), processes.size()};
  std::vector<GSourcePtr> sources;
  for (const ScopedFd& process : processes) {
    sources.emplace_back(g_unix_fd_source_new(process.get(), G_IO_IN));
    g_source_set_callback(sources.back().get(),
                          G_SOURCE_FUNC(+[](int, GIOCondition, gpointer waiting_ptr) -> gboolean {
                            auto* state = static_cast<Waiting*>(waiting_ptr);
                            if (--state->running == 0) g_main_loop_quit(state->loop);
                            return G_SOURCE_REMOVE;
                          }),
                          &waiting, nullptr);
  }
  sources.emplace_back(g_timeout_source_new_seconds(ceiling_seconds));
  g_source_set_callback(
      sources.back().get(),
      [](gpointer loop_ptr) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop_ptr));
        return G_SOURCE_REMOVE;
      },
      loop.get(), nullptr);
  for (const GSourcePtr& source : sources) g_source_attach(source.get(), nullptr);
  if (waiting.running > 0) g_main_loop_run(loop.get());
}

// How long the end waits for WebKit's processes to leave before it leaves without them.
constexpr guint kHelpersCeilingSeconds = 10;

}  // namespace

Status run_backend(Runtime& runtime) {
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open a display"};
  if (Status status = runtime.setup_plugins(); !status) return status;

  Backend backend{runtime, nullptr, {}, 0, std::nullopt};
  const AppContext& context = runtime.context();
  // The page's storage lives under the per-user folders named by the identifier, so it survives
  // restarts; the scheme and host below are its origin and must never change.
  const std::string data_dir = user_folder(g_get_user_data_dir(), context.config.identifier);
  const std::string cache_dir = user_folder(g_get_user_cache_dir(), context.config.identifier);
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  backend.web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(backend.web_context.get(), scheme.c_str(), &serve_embedded,
                                         &runtime, nullptr);
  g_signal_connect(backend.web_context.get(), "download-started", G_CALLBACK(&watch_download),
                   &runtime);
  WebKitSecurityManager* security =
      webkit_web_context_get_security_manager(backend.web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  for (const WindowConfig& config : context.config.windows) {
    auto window = std::make_unique<WebWindow>(backend, config);
    runtime.app().add_window(config.label, window.get());
    backend.windows.push_back(std::move(window));
  }

  // The setup hook runs once, on the loop's thread, as soon as the loop is ready.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer backend_ptr) -> gboolean {
        auto* running = static_cast<Backend*>(backend_ptr);
        if (Status status = running->runtime.run_setup_hook(); !status) {
          running->setup_failure = Failure{"setup failed: " + status.failure().message};
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      &backend, nullptr);

  // Asked to end (SIGTERM, as kill or a session manager sends it), the shell closes its windows as
  // the family would, and leaves as below.
  const guint ending = g_unix_signal_add(
      SIGTERM,
      [](gpointer backend_ptr) -> gboolean {
        for (const auto& window : static_cast<Backend*>(backend_ptr)->windows) window->close();
        return G_SOURCE_CONTINUE;
      },
      &backend);

  gtk_main();

  // WebKit's network process holds the page's latest storage writes (localStorage) in an open
  // transaction for about half a second, and ends itself without them as soon as this process has
  // left. Letting go of the views, the context and the data manager ends its session, which
  // writes them; the process then waits for WebKit's processes to leave.
  for (const auto& window : backend.windows) window->close();
  const std::vector<ScopedFd> helpers = running_children();
  backend.web_context.reset();
  data.reset();
  wait_until_ended(helpers, kHelpersCeilingSeconds);
  g_source_remove(ending);
  if (backend.setup_failure) return *backend.setup_failure;
  return done();
}

}  // namespace tarnoveli::shell::platform
