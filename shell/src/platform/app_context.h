// The immutable record the framework layer runs from: configuration, package information, embedded
// assets, the window icon, the injected scripts and the command access check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/access.h"
#include "platform/json.h"
#include "platform/save_chooser.h"
#include "platform/semver.h"
#include "platform/web_asset_store.h"

namespace tarnoveli::shell::platform {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the embedded content
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool drag_drop_enabled = true;
};

struct Config {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;  // names the per-user data and cache folders
  std::vector<WindowConfig> windows;
  std::string csp;
  bool global_script_api = true;
  Json plugins;  // "deepLink", "updater"
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

// PNG bytes of the default window icon, already checked to decode at the standard icon size.
struct WindowIcon {
  std::string png;
  int size = 32;
};

struct InjectedScript {
  std::string_view source;
  std::string_view hash;  // its 'sha256-...' source for the page policy
};

struct AppContext {
  Config config;
  PackageInfo package;
  const WebAssetStore* assets = nullptr;
  std::optional<WindowIcon> default_icon;
  std::vector<InjectedScript> scripts;  // injected at document start, in this order
  CommandAccessTable access;
  // A test build's probe, run in the window "main" after the page's own scripts; the installed
  // shell has none.
  std::string probe_script;
  // A test build's answers in place of the desktop's save dialog; the installed shell has none.
  SaveChooser save_chooser;
};

// The page policy with the script sources added: the stored script hashes and the hashes of the
// injected scripts join 'self' in script-src (the base policy has none, so default-src applied).
std::string content_security_policy(const AppContext& context);

}  // namespace tarnoveli::shell::platform
