// The one place that decides whether a page may call a command: a table, fixed when the shell is
// built, of the commands pages may call and the page origins and windows each is granted for. The
// label and the URI come from the shell's own records of the window and from what the web view
// reports, never from the page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc.h"
#include "platform/result.h"

namespace tarnoveli::shell::platform {

inline constexpr std::string_view kAppScheme = "tarnoveli-app";
inline constexpr std::string_view kAppHost = "localhost";

// The local development server's pages are trusted like the embedded ones only while developing.
#ifdef NDEBUG
inline constexpr bool kDevServerGranted = false;
#else
inline constexpr bool kDevServerGranted = true;
#endif

// True when the URI is a page of the embedded content: tarnoveli-app://localhost/... exactly.
bool is_embedded_content_uri(std::string_view uri);

// Which pages a grant admits: the embedded content, or remote pages whose URL matches a glob.
struct GrantOrigin {
  bool local = true;
  std::string url_pattern;  // remote only
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> window_patterns;   // globs over the whole window label
  std::vector<std::string> webview_patterns;  // globs over the whole web view label
  std::optional<CommandScope> scope;          // handed to the command when the grant matches
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Who is calling, as the shell knows it.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_uri;
};

struct CommandAccessTable {
  GrantMap granted;
  GrantMap denied;
  // What each of the application's own commands is granted when it is registered.
  std::vector<CommandGrant> page_grants;

  // Denials first (by origin only), then the command's grants by origin and window or web view.
  // Admitted: the scopes of the grants that matched. Refused: a text naming the command.
  Result<std::vector<CommandScope>> check(std::string_view command, const Caller& caller) const;
};

// The shell's table: the package installer, the framework reads the web UI uses, events, the web
// view zoom, the notification plugin, opening web, mail and phone addresses, relaunching and the
// updater; for the window "main" and the embedded content, plus the development server on port 1430
// when `with_dev_server`; the application's own commands get the same grant when they are
// registered (`page_grants`). Nothing that changes or closes a window, exits the process or touches
// deep links.
CommandAccessTable shell_access_table(std::string_view window_label,
                                      bool with_dev_server = kDevServerGranted);

// The open-URL scope: which addresses the system's default program may be handed.
CommandScope open_url_scope();

// True when one of the scopes admits the URL and none denies it; the scheme is compared in lower
// case, as schemes are case-insensitive.
bool scopes_admit_url(const std::vector<CommandScope>& scopes, std::string_view url);

}  // namespace tarnoveli::shell::platform
