// The framework layer on GTK 3 + WebKitGTK 4.1: the window "main" with its web view, the embedded
// content behind the app scheme, the injected scripts and the command bridge.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/app.h"
#include "platform/gobject_ptr.h"
#include "platform/window.h"

namespace tarnoveli::platform {

namespace {
constexpr const char* kBridgeName = "tarnoveli";
constexpr const char* kResizeEvent = "tarnoveli://resize";
}  // namespace

struct Builder::Impl {
  std::vector<Plugin> plugins;
  std::function<Status(AppHandle&)> setup;
  CommandHandler handler;
  AppContext context;
  std::string csp;
  std::vector<std::unique_ptr<Window>> windows;
  GObjectPtr<WebKitWebContext> web_context;
  int open_windows = 0;

  void dispatch(AppHandle& app, Invoke& call, const std::string& page_uri);
  bool framework_command(Invoke& call, Window& window);
};

namespace {

class WebWindow final : public Window {
 public:
  WebWindow(Builder::Impl& impl, AppHandle& app, const WindowConfig& config)
      : impl_(impl), app_(app), label_(config.label) {
    content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    for (const InjectedScript& script : impl.context.scripts) {
      add_script(std::string(script.source), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    }
    // Window tests read what a page sees through a script of their own, injected after the page's.
    if (const char* path = std::getenv("TARNOVELI_TEST_SCRIPT");
        path && *path && label_ == "main") {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (in) add_script(text.str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    }
    g_signal_connect(content_.get(), "script-message-with-reply-received::tarnoveli",
                     G_CALLBACK(&WebWindow::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                           kBridgeName, nullptr);

    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context.get(),
                                     "user-content-manager", content_.get(), nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(&WebWindow::on_size_allocate), this);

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
    if (impl.context.default_icon) set_icon(*impl.context.default_icon);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
    ++impl_.open_windows;

    const std::string start =
        std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + config.url;
    webkit_web_view_load_uri(view_, start.c_str());
  }

  const std::string& label() const override { return label_; }

  void show() override {
    if (window_) gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void evaluate_script(const std::string& script) override {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }

  double scale_factor() const {
    return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
  }

  nlohmann::json inner_size() const {
    const int scale = static_cast<int>(scale_factor());
    return {{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale},
            {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale}};
  }

  void set_zoom(double factor) { webkit_web_view_set_zoom_level(view_, factor); }

 private:
  void add_script(const std::string& source, WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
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

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    // The reply and the script context are kept until the answer, which may come from another
    // thread.
    struct Pending {
      Pending(JSCContext* c, WebKitScriptMessageReply* r)
          : context(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}
      ~Pending() { webkit_script_message_reply_unref(reply); }
      Pending(const Pending&) = delete;
      Pending& operator=(const Pending&) = delete;
      GObjectPtr<JSCContext> context;
      WebKitScriptMessageReply* reply;
    };
    auto pending = std::make_shared<Pending>(jsc_value_get_context(value), reply);
    // The answer takes the only reference along, so the reply is released on the main thread.
    Resolver resolver([pending](bool ok, const nlohmann::json& payload) mutable {
      nlohmann::json answer{{"ok", ok}};
      answer[ok ? "value" : "error"] = payload;
      auto* task =
          new std::pair<std::shared_ptr<Pending>, std::string>(std::move(pending), answer.dump());
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* t = static_cast<std::pair<std::shared_ptr<Pending>, std::string>*>(data);
            GObjectPtr<JSCValue> text(
                jsc_value_new_string(t->first->context.get(), t->second.c_str()));
            webkit_script_message_reply_return_value(t->first->reply, text.get());
            return G_SOURCE_REMOVE;
          },
          task,
          [](gpointer data) {
            delete static_cast<std::pair<std::shared_ptr<Pending>, std::string>*>(data);
          });
    });

    GCharPtr json_text(jsc_value_to_json(value, 0));
    const auto message = nlohmann::json::parse(json_text ? json_text.get() : "", nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      resolver.reject("invalid command call");
      return TRUE;
    }
    nlohmann::json args = message.value("args", nlohmann::json::object());
    if (!args.is_object()) {
      resolver.reject("invalid command call: the arguments must be an object");
      return TRUE;
    }
    // The page's address as the web view reports it, never as the page says.
    const char* uri = webkit_web_view_get_uri(self->view_);
    Invoke call{message["cmd"].get<std::string>(), std::move(args), self->label_, &self->app_,
                std::move(resolver)};
    self->impl_.dispatch(self->app_, call, uri ? uri : "");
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

  static void on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    if (rect->width == self->last_width_ && rect->height == self->last_height_) return;
    self->last_width_ = rect->width;
    self->last_height_ = rect->height;
    self->app_.emit(kResizeEvent, self->inner_size());
  }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<WebWindow*>(self_ptr);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (--self->impl_.open_windows == 0) gtk_main_quit();
  }

  Builder::Impl& impl_;
  AppHandle& app_;
  std::string label_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by its window
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list
  int last_width_ = -1;
  int last_height_ = -1;
};

void serve_embedded(WebKitURISchemeRequest* request, gpointer impl_ptr) {
  auto* impl = static_cast<Builder::Impl*>(impl_ptr);
  GUri* uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
  std::optional<std::string> path;
  if (uri && g_strcmp0(g_uri_get_host(uri), std::string(kAppHost).c_str()) == 0) {
    if (GCharPtr decoded{g_uri_unescape_string(g_uri_get_path(uri), nullptr)}) path = decoded.get();
  }
  if (uri) g_uri_unref(uri);

  const AssetEntry* entry =
      path && impl->context.assets ? resolve_asset(*impl->context.assets, *path) : nullptr;
  std::optional<std::string> bytes = entry ? decompress(*entry) : std::nullopt;
  auto* body = new std::string(bytes ? std::move(*bytes) : std::string());
  GBytesPtr data(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(data.get()))));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (bytes) {
    const std::string type(content_type_for(entry->key));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    if (is_html(entry->key))
      soup_message_headers_replace(headers, "Content-Security-Policy", impl->csp.c_str());
  } else {
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string user_folder(const gchar* base, const std::string& identifier) {
  GCharPtr path(g_build_filename(base, identifier.c_str(), nullptr));
  return path.get();
}

bool number_arg(const nlohmann::json& args, const char* key, double* out) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return false;
  *out = it->get<double>();
  return std::isfinite(*out);
}

}  // namespace

Window* AppHandle::window(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  const std::string script =
      "window.__TARNOVELI_INTERNALS__&&window.__TARNOVELI_INTERNALS__.emit(" +
      nlohmann::json(event).dump() + "," + payload.dump() + ")";
  for (const auto& [label, window] : windows_) window->evaluate_script(script);
}

bool Builder::Impl::framework_command(Invoke& call, Window& window) {
  auto& web = static_cast<WebWindow&>(window);
  const std::string& cmd = call.command;
  if (cmd == "plugin:window|inner_size") {
    call.resolver.resolve(web.inner_size());
  } else if (cmd == "plugin:window|scale_factor") {
    call.resolver.resolve(web.scale_factor());
  } else if (cmd == "plugin:webview|set_zoom") {
    double factor = 0;
    // Out-of-range factors would make the page unusable rather than fail.
    if (!number_arg(call.args, "value", &factor) || factor < 0.1 || factor > 10) {
      call.resolver.reject(
          "invalid args `value` for command `set_zoom`: expected a zoom factor from 0.1 to 10");
    } else {
      web.set_zoom(factor);
      call.resolver.resolve(nullptr);
    }
  } else if (cmd == "plugin:app|version") {
    call.resolver.resolve(context.package.version_text);
  } else if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    const auto it = call.args.find("event");
    if (it == call.args.end() || !it->is_string()) {
      call.resolver.reject("invalid args `event` for command `" + cmd.substr(cmd.find('|') + 1) +
                           "`: expected an event name");
    } else {
      call.resolver.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

void Builder::Impl::dispatch(AppHandle& app, Invoke& call, const std::string& page_uri) {
  std::string refusal;
  if (!context.access.admits(call.command, call.window_label, page_uri, &refusal)) {
    call.resolver.reject(refusal);
    return;
  }
  Window* window = app.window(call.window_label);
  if (window && framework_command(call, *window)) return;
  if (call.command.rfind("plugin:", 0) == 0) {
    const auto bar = call.command.find('|');
    const std::string name =
        call.command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    for (Plugin& plugin : plugins) {
      if (plugin.name == name && plugin.commands && plugin.commands(call)) return;
    }
  } else if (handler && handler(call)) {
    return;
  }
  call.resolver.reject("command " + call.command + " not found");
}

Builder::Builder() : app_(std::make_unique<AppHandle>()), impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(std::function<Status(AppHandle&)> hook) {
  impl_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

Status Builder::run(AppContext context) {
  Impl& impl = *impl_;
  impl.context = std::move(context);
  impl.csp = content_security_policy(impl.context);
  app_->set_context(&impl.context);

  if (!gtk_init_check(nullptr, nullptr)) return "cannot open a display";

  for (Plugin& plugin : impl.plugins) {
    if (!plugin.setup) continue;
    if (Status error = plugin.setup(*app_)) return "plugin " + plugin.name + ": " + *error;
  }

  // The page's storage lives under the per-user folders named by the identifier, so it survives
  // restarts; the scheme and host below are its origin and must never change.
  const std::string data_dir = user_folder(g_get_user_data_dir(), impl.context.config.identifier);
  const std::string cache_dir = user_folder(g_get_user_cache_dir(), impl.context.config.identifier);
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  impl.web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(impl.web_context.get(), scheme.c_str(), &serve_embedded,
                                         &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  for (const WindowConfig& config : impl.context.config.windows) {
    auto window = std::make_unique<WebWindow>(impl, *app_, config);
    app_->add_window(config.label, window.get());
    impl.windows.push_back(std::move(window));
  }

  // The setup hook runs once, on the loop's thread, as soon as the loop is ready.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<Builder*>(self_ptr);
        if (self->impl_->setup) {
          if (Status error = self->impl_->setup(*self->app_)) {
            std::cerr << "setup failed: " << *error << "\n";
            std::exit(101);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  gtk_main();
  return std::nullopt;
}

}  // namespace tarnoveli::platform
