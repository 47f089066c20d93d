// The framework's plugins as the shell registers them. Each adds its part to the page API through
// its injected script; the commands behind the parts that land later answer that they are not
// available yet.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace tarnoveli::shell::platform {

// Hands an address to the system's default program; a failure says why, for the family.
using UrlLauncher = std::function<Status(const std::string& url)>;

UrlLauncher default_url_launcher();

// Starts `argv` (its program searched in PATH, never through a shell) without waiting for it; GLib
// reaps the child, so no handle is kept and no zombie is left. A failure carries the system's text.
Status start_program(const std::vector<std::string>& argv);

// A well-formed address that the call's permission scopes admit (http, https, mailto, tel).
bool opener_allows(const std::string& url, const std::vector<CommandScope>& scopes);
// An address the default program is given instead of the window: what the open command's grant
// admits (web, mail and phone addresses).
bool opens_outside(const std::string& url);

// Starts the program at `executable` in place of this process, with this process's arguments;
// answers only when that fails.
using Relauncher = std::function<Failure()>;

// The kernel's copy of the process's arguments: what it was started with, whatever GTK did to its
// own; empty when they cannot be read.
std::vector<std::string> process_arguments();

// The running program's path, read once at start: after an update has been renamed over it the
// kernel's link names the replaced file.
std::string current_executable();
Relauncher exec_relauncher(std::string executable);

Plugin opener_plugin(UrlLauncher launcher = default_url_launcher());
Plugin process_plugin(Relauncher relaunch);
Plugin notification_plugin();
Plugin deep_link_plugin();

}  // namespace tarnoveli::shell::platform
