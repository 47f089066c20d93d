/*
 * Builds the shell's plugin records and the system actions they use: opening an address in the
 * default program, starting a detached program, reading this process's path and arguments from
 * /proc, and replacing the process with a new start. Each Plugin is made of its name, a setup step
 * (null in every one here) and a command function. The runtime calls that function only for
 * commands carrying the plugin's name, and a false return leaves the command unanswered there. The
 * opener checks the call's permission scopes before its launcher sees the address.
 */
#include "platform/plugins.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/access.h"
#include "platform/gobject_ptr.h"

namespace tarnoveli::shell::platform {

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
    // GIO's own words say nothing a family can act on when no program is set for the address.
    if (!error || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
      return Failure::not_found("本机没有设置打开这类链接的默认程序：" + url);
    return Failure::unavailable("无法打开链接：" + std::string(error->message));
  };
}

Status start_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // g_spawn_async takes non-const gchar pointers. These point into `argv`, which outlives the
  // call, and the list must end with the null pushed next.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GErrorPtr error;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself.
  if (g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    ErrorSlot(error)))
    return done();
  // A failed spawn with no error set gives an empty message.
  return Failure::unavailable(error ? error->message : "");
}

bool opener_allows(const std::string& url, const std::vector<CommandScope>& scopes) {
  return g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr) && scopes_admit_url(scopes, url);
}

bool opens_outside(const std::string& url) { return opener_allows(url, {open_url_scope()}); }

std::string current_executable() {
  // The result is null when the link cannot be read, which gives an empty path.
  GCharPtr path(g_file_read_link("/proc/self/exe", nullptr));
  return path ? path.get() : std::string();
}

std::vector<std::string> process_arguments() {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) return {};
  const GCharPtr owned(contents);
  std::vector<std::string> args;
  // /proc/self/cmdline holds each argument followed by a NUL, so each string stops at its NUL and
  // the next starts one byte later. For example, "ab\0c\0" of length 5 gives "ab" at 0 and "c" at
  // 3; start then reaches 5 and the loop ends.
  for (gsize start = 0; start < length;) {
    args.emplace_back(contents + start);
    start += args.back().size() + 1;
  }
  return args;
}

Relauncher exec_relauncher(std::string executable) {
  return [executable = std::move(executable)]() -> Failure {
    std::vector<std::string> args = process_arguments();
    if (args.empty()) return Failure::internal("cannot read the program's arguments");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // execv returns only when it fails, leaving errno set for the message below. The pointers stay
    // valid because `args` lives until then.
    execv(executable.c_str(), argv.data());
    return Failure::unavailable(std::string("relaunch: ") + g_strerror(errno));
  };
}

Plugin opener_plugin(UrlLauncher launcher) {
  return {"opener", nullptr, [launcher = std::move(launcher)](Invoke& call) {
            // A false return leaves any other command to the runtime, which rejects it as not
            // found.
            if (call.command != "plugin:opener|open_url") return false;
            const auto it = call.args.find("url");
            if (it == call.args.end() || !it->is_string()) {
              call.resolver.reject("invalid args `url` for command `open_url`: expected a string");
              return true;
            }
            const std::string url = it->get<std::string>();
            if (!opener_allows(url, call.scopes)) {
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

Plugin process_plugin(Relauncher relaunch) {
  return {"process", nullptr, [relaunch = std::move(relaunch)](Invoke& call) {
            if (call.command != "plugin:process|restart") return false;
            // Reaching this line at all means the relaunch failed, so the call is always rejected
            // with its message.
            call.resolver.reject(relaunch().message);
            return true;
          }};
}

Plugin notification_plugin() { return unavailable("notification", "通知功能暂不可用"); }

// No code acts on an incoming link, and pages get none of its commands.
Plugin deep_link_plugin() { return {"deep-link", nullptr, nullptr}; }

}  // namespace tarnoveli::shell::platform
