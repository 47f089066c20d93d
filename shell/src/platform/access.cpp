/*
 * Decides page access by looking a command up in a table: a denial matching the caller's origin
 * refuses, then at least one grant must match both origin and a window or web view label, and the
 * scopes of every matching grant go back to the command. shell_access_table builds the table the
 * shell uses, giving every listed command the same grants, and scopes_admit_url checks a URL
 * against the scopes that check returned. Globs are matched by fnmatch without flags, so "*" also
 * spans "/".
 */
#include "platform/access.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnoveli::shell::platform {

namespace {

// What pages may call besides the application's registered commands. The keys are the shell's
// own, shared with its page scripts.
constexpr std::string_view kGrantedCommands[] = {
    // the application's package installer (no handler on the desktop)
    "plugin:apk-installer|install",
    // framework reads, events and the zoom
    "plugin:app|version",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|inner_size",
    "plugin:window|scale_factor",
    "plugin:webview|set_zoom",
    // plugins
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
    "plugin:notification|notify",
    "plugin:opener|open_url",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
};

constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";
// Both patterns match any path on port 1430 of the loopback host, since "*" spans slashes here.
constexpr std::array<std::string_view, 2> kDevServerPatterns{"http://127.0.0.1:1430/*",
                                                             "http://localhost:1430/*"};

bool glob_matches(const std::string& pattern, std::string_view text) {
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_matches(pattern, text); });
}

// A local grant admits only embedded-content pages; a remote grant admits only other pages whose
// whole URI matches its pattern, so an embedded page never passes through a remote pattern.
bool origin_matches(const GrantOrigin& origin, bool call_is_local, std::string_view uri) {
  if (origin.local) return call_is_local;
  return !call_is_local && glob_matches(origin.url_pattern, uri);
}

// The scheme in lower case, the rest as it was.
std::string with_lower_scheme(std::string_view url) {
  std::string out(url);
  const auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

}  // namespace

bool is_embedded_content_uri(std::string_view uri) {
  // Compared as text rather than parsed: any user-info, port or other host makes it a different
  // origin, and the prefix below admits none of them.
  const std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

Result<std::vector<CommandScope>> CommandAccessTable::check(std::string_view command,
                                                            const Caller& caller) const {
  const bool local = is_embedded_content_uri(caller.page_uri);
  const Failure refused =
      Failure::refused(std::string(command) + " not allowed by the permission table");
  if (const auto it = denied.find(command); it != denied.end()) {
    for (const CommandGrant& denial : it->second) {
      // A denial ignores window and web view labels: any origin match refuses.
      if (origin_matches(denial.origin, local, caller.page_uri)) return refused;
    }
  }
  const auto it = granted.find(command);
  if (it == granted.end()) return refused;
  std::vector<CommandScope> scopes;
  bool admitted = false;
  for (const CommandGrant& grant : it->second) {
    if (!origin_matches(grant.origin, local, caller.page_uri)) continue;
    // Either label list matching is enough; a grant with both lists empty admits nobody.
    if (!any_matches(grant.webview_patterns, caller.webview_label) &&
        !any_matches(grant.window_patterns, caller.window_label))
      continue;
    admitted = true;
    if (grant.scope) scopes.push_back(*grant.scope);
  }
  // A caller admitted only by unscoped grants gets an empty scope list, not a refusal.
  if (!admitted) return refused;
  return scopes;
}

CommandScope open_url_scope() { return {{"mailto:*", "tel:*", "http://*", "https://*"}, {}}; }

CommandAccessTable shell_access_table(std::string_view window_label, bool with_dev_server) {
  // The embedded content is always the first origin.
  std::vector<GrantOrigin> origins{{true, {}}};
  if (with_dev_server) {
    for (std::string_view pattern : kDevServerPatterns)
      origins.push_back({false, std::string(pattern)});
  }
  CommandAccessTable table;
  for (const GrantOrigin& origin : origins)
    table.page_grants.push_back({origin, {std::string(window_label)}, {}, std::nullopt});
  for (std::string_view command : kGrantedCommands) {
    std::vector<CommandGrant>& grants = table.granted[std::string(command)];
    // Each grant is a copy, so setting the open-URL scope changes only that command's grants and
    // page_grants stay without a scope.
    for (CommandGrant grant : table.page_grants) {
      if (command == kOpenUrlCommand) grant.scope = open_url_scope();
      grants.push_back(std::move(grant));
    }
  }
  return table;
}

bool scopes_admit_url(const std::vector<CommandScope>& scopes, std::string_view url) {
  const std::string normalised = with_lower_scheme(url);
  bool allowed = false;
  for (const CommandScope& scope : scopes) {
    // A deny in any scope refuses at once, even after an earlier scope allowed the URL; an empty
    // scope list refuses too.
    if (any_matches(scope.deny, normalised)) return false;
    allowed = allowed || any_matches(scope.allow, normalised);
  }
  return allowed;
}

}  // namespace tarnoveli::shell::platform
