// What the files of the GTK 3 + WebKitGTK 4.1 backend share: the backend's state, the window with
// its web view, and the parts the other files give it (the web view and the app scheme, the bridge,
// the dialogs). Only the backend's own files include it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/runtime.h"
#include "platform/window.h"

namespace tarnoveli::shell::platform::gtk {

// Runs the task on the main loop's thread: at once when called there, else queued.
void invoke_on_main(std::function<void()> task);

class WebWindow;

struct Backend {
  Runtime& runtime;
  GObjectPtr<WebKitWebContext> web_context;
  std::vector<std::unique_ptr<WebWindow>> windows;
  int open_windows = 0;
  std::optional<Failure> setup_failure;  // ends the loop; run_backend answers it
};

// One top-level window holding one web view (window_gtk.cpp).
class WebWindow final : public Window {
 public:
  WebWindow(Backend& backend, const WindowConfig& config);

  const std::string& label() const override { return label_; }
  void show() override;
  void bring_to_front(const std::string& activation_token) override;
  void evaluate_script(const std::string& script) override;
  double scale_factor() const override;
  PixelSize inner_size() const override;
  void set_zoom(double factor) override;

  // At once, without asking the page (the shell is asked to end); the last window closed ends the
  // loop.
  void close();

  Runtime& runtime() const { return backend_.runtime; }
  // The page's address as the web view reports it; empty once the window is gone.
  std::string page_uri() const;
  // Empty once the window is gone.
  GtkWindow* gtk_window() const { return window_; }

 private:
  void set_icon(const WindowIcon& icon);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_ptr);
  static gboolean on_close_asked(GtkWidget*, GdkEvent*, gpointer self_ptr);
  static void on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer self_ptr);
  static void on_destroy(GtkWidget*, gpointer self_ptr);

  Backend& backend_;
  std::string label_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by its window
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list
  int last_width_ = -1;
  int last_height_ = -1;
};

// The web view and the app scheme (web_view_gtk.cpp).

// The profile's data folder, named by the identifier: the page's storage lives there.
std::string profile_folder(const AppContext& context);

// The user content of a window's pages: the injected scripts (and, in the main window of the test
// shell, the probe script).
GObjectPtr<WebKitUserContentManager> page_content(const AppContext& context,
                                                  const std::string& label);
// A web view on the shared context that keeps to the embedded web UI.
WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content);
// The page's storage lives under the per-user folders named by the identifier, so it survives
// restarts; the app scheme and host are its origin and must never change.
GObjectPtr<WebKitWebsiteDataManager> page_storage(const AppContext& context);
// The web context the windows share: that storage, and the embedded content behind the app scheme.
GObjectPtr<WebKitWebContext> new_web_context(Runtime& runtime, WebKitWebsiteDataManager* data);

// The bridge from a page's messages to the runtime's dispatch (bridge_gtk.cpp).
void connect_bridge(WebKitUserContentManager* content, WebWindow& window);

// The dialogs (dialogs_gtk.cpp): the page's alert, confirm, prompt and leave question, modal over
// the window, and the save dialog that a page's download waits for.
void connect_script_dialogs(WebKitWebView* view, WebWindow& window);
// The leave question of a page with unsaved input, modal over `parent`; `answer` hears whether the
// family leaves.
void ask_to_leave(GtkWindow* parent, std::function<void(bool leave)> answer);
// Tells the family something in a dialog of the application's own, modal over `parent` (may be
// null); answered with its one button.
void tell(GtkWindow* parent, const std::string& text);
void connect_downloads(WebKitWebContext* web_context, Runtime& runtime);

}  // namespace tarnoveli::shell::platform::gtk
