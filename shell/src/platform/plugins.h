// The framework's plugins as the shell registers them. Each adds its part to the page API through
// its injected script; the commands behind the parts that land later answer that they are not
// available yet.
#pragma once

#include <functional>
#include <string>

#include "platform/app.h"

namespace tarnoveli::platform {

// Hands an address to the system's default program; an error text on failure.
using UrlLauncher = std::function<Status(const std::string& url)>;

UrlLauncher default_url_launcher();

// Only these schemes leave the shell: http, https, mailto, tel.
bool opener_allows(const std::string& url);

Plugin updater_plugin();
Plugin opener_plugin(UrlLauncher launcher = default_url_launcher());
Plugin process_plugin();
Plugin notification_plugin();
Plugin deep_link_plugin();

}  // namespace tarnoveli::platform
