#include "platform/plugins.h"

#include <gio/gio.h>

#include <array>
#include <string_view>

#include "platform/gobject_ptr.h"

namespace tarnoveli::platform {

namespace {

// Answers every command of the plugin with one fixed refusal.
Plugin unavailable(std::string name, std::string text) {
  return {std::move(name), nullptr, [text = std::move(text)](Invoke& call) {
            call.resolver.reject(text);
            return true;
          }};
}

}  // namespace

UrlLauncher default_url_launcher() {
  return [](const std::string& url) -> Status {
    GErrorPtr error;
    // Through GIO's handler lookup: the address is never part of a command line.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, ErrorSlot(error))) return done();
    return Failure{error ? error->message : "cannot open the address"};
  };
}

bool opener_allows(const std::string& url) {
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return false;
  static constexpr std::array<std::string_view, 4> kAllowed{"http", "https", "mailto", "tel"};
  const std::string lower = GCharPtr(g_ascii_strdown(scheme.get(), -1)).get();
  for (std::string_view allowed : kAllowed) {
    if (lower == allowed) return true;
  }
  return false;
}

Plugin updater_plugin() { return unavailable("updater", "更新功能暂不可用"); }

Plugin opener_plugin(UrlLauncher launcher) {
  return {"opener", nullptr, [launcher = std::move(launcher)](Invoke& call) {
            if (call.command != "plugin:opener|open_url") return false;
            const auto it = call.args.find("url");
            if (it == call.args.end() || !it->is_string()) {
              call.resolver.reject("invalid args `url` for command `open_url`: expected a string");
              return true;
            }
            const std::string url = it->get<std::string>();
            if (!opener_allows(url)) {
              call.resolver.reject("Not allowed to open url " + url);
              return true;
            }
            if (Status status = launcher(url); !status) {
              call.resolver.reject(status.failure().message);
            } else {
              call.resolver.resolve(nullptr);
            }
            return true;
          }};
}

Plugin process_plugin() { return unavailable("process", "重启功能暂不可用"); }

Plugin notification_plugin() { return unavailable("notification", "通知功能暂不可用"); }

// No code acts on an incoming link, and pages get none of its commands.
Plugin deep_link_plugin() { return {"deep-link", nullptr, nullptr}; }

}  // namespace tarnoveli::platform
