// The backend's window: a top-level GTK window around one web view, with its title, size, icon,
// focus requests and reload keys.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/backend_gtk.h"

namespace tarnoveli::shell::platform::gtk {

namespace {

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

}  // namespace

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

WebWindow::WebWindow(Backend& backend, const WindowConfig& config)
    : backend_(backend), label_(config.label) {
  const AppContext& context = backend.runtime.context();
  content_ = page_content(context, label_);
  connect_bridge(content_.get(), *this);

  view_ = new_web_view(backend.web_context.get(), content_.get());
  g_signal_connect(view_, "size-allocate", G_CALLBACK(&WebWindow::on_size_allocate), this);
  connect_script_dialogs(view_, *this);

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
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_close_asked), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&WebWindow::on_key_press), this);
  ++backend_.open_windows;

  const std::string start =
      std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + config.url;
  webkit_web_view_load_uri(view_, start.c_str());
}

void WebWindow::show() {
  if (window_) gtk_widget_show_all(GTK_WIDGET(window_));
}

void WebWindow::bring_to_front(const std::string& activation_token) {
  invoke_on_main([this, activation_token] {
    if (!window_) return;
    gtk_window_deiconify(window_);
    gtk_widget_show_all(GTK_WIDGET(window_));
    present_with_token(window_, activation_token);
  });
}

void WebWindow::evaluate_script(const std::string& script) {
  invoke_on_main([this, script] {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

double WebWindow::scale_factor() const {
  return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
}

PixelSize WebWindow::inner_size() const {
  if (!view_) return {};
  const int scale = static_cast<int>(scale_factor());
  return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
          gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale};
}

void WebWindow::set_zoom(double factor) {
  if (view_) webkit_web_view_set_zoom_level(view_, factor);
}

void WebWindow::close() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::string WebWindow::page_uri() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void WebWindow::set_icon(const WindowIcon& icon) {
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

// F5 and Ctrl+R reload the page, as in a browser: the page asks the family to refresh after
// some changes, and a page with unsaved edits asks first.
gboolean WebWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool reload =
      (event->keyval == GDK_KEY_F5 && modifiers == 0) ||
      ((event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R) && modifiers == GDK_CONTROL_MASK);
  if (!reload || !self->view_) return FALSE;
  webkit_web_view_reload(self->view_);
  return TRUE;
}

// The family's close (the title bar's button, the window manager's close) asks the page first, as
// a browser's tab does: a page with unsaved input (its beforeunload listener cancels) gets the
// leave question, and the window closes only once the family leaves. The page is asked directly
// rather than through WebKit's own try-close, which closes without asking when the page is slow to
// answer. A page that no longer answers is not asked.
gboolean WebWindow::on_close_asked(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (!self->view_ || !webkit_web_view_get_is_web_process_responsive(self->view_)) return FALSE;
  static constexpr const char* kHoldsUnsavedInput =
      "(() => { const leaving = new Event('beforeunload', { cancelable: true });"
      " window.dispatchEvent(leaving); return leaving.defaultPrevented })()";
  webkit_web_view_evaluate_javascript(
      self->view_, kHoldsUnsavedInput, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer window_ptr) {
        auto* window = static_cast<WebWindow*>(window_ptr);
        GErrorPtr error;
        const GObjectPtr<JSCValue> unsaved(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(view), result, ErrorSlot(error)));
        if (!window->window_) return;
        if (!unsaved || !jsc_value_to_boolean(unsaved.get())) return window->close();
        ask_to_leave(window->window_, [window](bool leave) {
          if (leave) window->close();
        });
      },
      self);
  return TRUE;
}

void WebWindow::on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (rect->width == self->last_width_ && rect->height == self->last_height_) return;
  self->last_width_ = rect->width;
  self->last_height_ = rect->height;
  self->backend_.runtime.window_resized(*self);
}

void WebWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (--self->backend_.open_windows == 0 && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace tarnoveli::shell::platform::gtk
