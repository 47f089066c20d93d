// What every backend shares once the application runs: the context, the plugins, the invoke
// handler and the setup hook, and the one path a command call takes from a page to its handler.
// A backend creates windows and reports calls; it decides nothing about them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/window.h"

namespace tarnoveli::shell::platform {

// The event pages get when a window's web view changes size, with its inner size.
inline constexpr std::string_view kResizeEvent = "tarnoveli://resize";

class Runtime {
 public:
  Runtime(AppContext context, std::vector<Plugin> plugins, CommandHandler handler, SetupHook setup,
          AppHandle& app);

  const AppContext& context() const { return context_; }
  // The page policy every embedded HTML page is served with.
  const std::string& content_security_policy() const { return csp_; }
  AppHandle& app() const { return app_; }

  // Each plugin's own setup, in registration order; the first failure stops.
  Status setup_plugins();
  Status run_setup_hook();

  // A call from the page at `page_uri` (as the web view reports it): the access check, then the
  // framework's own commands, the plugins and the invoke handler; every call is answered.
  void dispatch(Invoke& call, std::string_view page_uri);

  void window_resized(const Window& window) const;

 private:
  bool framework_command(Invoke& call, Window& window);

  AppContext context_;
  std::string csp_;
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  AppHandle& app_;
};

// Implemented by the platform's backend: opens the display, creates the windows of the context,
// runs the plugins' setup and then the setup hook on the loop, and runs the loop; a failing setup
// hook ends the loop and is answered.
Status run_backend(Runtime& runtime);

}  // namespace tarnoveli::shell::platform
