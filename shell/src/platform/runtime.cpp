/*
 * Routes each page call along one path: the access check, which yields the call's scopes, then the
 * window's framework commands, then the plugin named in the command, then the invoke handler, with
 * a not-found rejection when none answers. It also runs the plugin setup steps and the setup hook
 * when asked, and emits the resize event with a window's inner size.
 */
#include "platform/runtime.h"

#include <cmath>

#include "platform/json.h"

namespace tarnoveli::shell::platform {

namespace {

// Returns false when the key is missing, is not a number, or is not finite. NaN or infinity is
// still written to `out` before that false return.
bool number_arg(const Json& args, const char* key, double* out) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return false;
  *out = it->get<double>();
  return std::isfinite(*out);
}

Json size_json(PixelSize size) { return {{"width", size.width}, {"height", size.height}}; }

}  // namespace

Runtime::Runtime(AppContext context, std::vector<Plugin> plugins, CommandHandler handler,
                 SetupHook setup, AppHandle& app)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      app_(app) {
  csp_ = platform::content_security_policy(context_);
  // The app keeps a pointer to this member, so that pointer stays valid only while this Runtime
  // lives.
  app_.set_context(&context_);
}

Status Runtime::setup_plugins() {
  for (Plugin& plugin : plugins_) {
    if (!plugin.setup) continue;
    // A failure names its plugin, putting "plugin opener: " in front of the message.
    if (Status status = plugin.setup(app_); !status)
      return status.failure().within("plugin " + plugin.name + ": ");
  }
  return done();
}

Status Runtime::run_setup_hook() { return setup_ ? setup_(app_) : done(); }

void Runtime::window_resized(const Window& window) const {
  app_.emit(kResizeEvent, size_json(window.inner_size()));
}

bool Runtime::framework_command(Invoke& call, Window& window) {
  const std::string& cmd = call.command;
  if (cmd == "plugin:window|inner_size") {
    call.resolver.resolve(size_json(window.inner_size()));
  } else if (cmd == "plugin:window|scale_factor") {
    call.resolver.resolve(window.scale_factor());
  } else if (cmd == "plugin:webview|set_zoom") {
    double factor = 0;
    // Out-of-range factors would make the page unusable rather than fail.
    if (!number_arg(call.args, "value", &factor) || factor < 0.1 || factor > 10) {
      call.resolver.reject(
          "invalid args `value` for command `set_zoom`: expected a zoom factor from 0.1 to 10");
    } else {
      window.set_zoom(factor);
      call.resolver.resolve(nullptr);
    }
  } else if (cmd == "plugin:app|version") {
    call.resolver.resolve(context_.package.version_text);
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

void Runtime::dispatch(Invoke& call, std::string_view page_uri) {
  // Each window has one web view, labelled like the window.
  auto admission =
      context_.access.check(call.command, {call.window_label, call.window_label, page_uri});
  if (!admission) {
    call.resolver.reject(admission.failure().message);
    return;
  }
  call.scopes = std::move(admission.value());
  Window* window = app_.window(call.window_label);
  // A label with no window skips the framework commands, but the call still reaches the plugins
  // and the handler.
  if (window && framework_command(call, *window)) return;
  if (call.command.rfind("plugin:", 0) == 0) {
    const auto bar = call.command.find('|');
    // For "plugin:opener|open_url" the bar is at 13, so the 6 characters from 7 give "opener".
    // Without a bar, the rest of the command is the name.
    const std::string name =
        call.command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    for (Plugin& plugin : plugins_) {
      // A plugin with no command function is passed over, and the first plugin that answers ends
      // the search.
      if (plugin.name == name && plugin.commands && plugin.commands(call)) return;
    }
  } else if (handler_ && handler_(call)) {
    return;
  }
  call.resolver.reject("command " + call.command + " not found");
}

}  // namespace tarnoveli::shell::platform
