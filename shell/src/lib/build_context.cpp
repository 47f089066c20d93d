/*
 * Builds the shell's AppContext from compiled-in values and embedded files. It copies the names,
 * version and CSP into the config along with one window's label, URL and size. It adds deepLink
 * and updater plugin settings, points at the asset store, attaches the icon, parses the version
 * into the package record, sets the access table for the window label, and loads the page scripts
 * in a fixed order. A missing update key leaves an empty pubkey and a missing icon only prints a
 * warning. An unparsable version or any missing page script returns an internal failure instead of
 * a context.
 */
#include "lib/build_context.h"

#include <sodium.h>

#include <iostream>
#include <string>

#include "platform/embedded.h"
#include "platform/json.h"

namespace tarnoveli::shell {

namespace {

std::string base64(std::string_view bytes) {
  // The encoded length includes room for a terminating NUL; for 3 input bytes the buffer is 5
  // chars, 4 of them base64 with padding, and the resize below trims it to 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The six page scripts in the order the pages must see them: the framework's API first.
constexpr std::string_view kScriptOrder[] = {"core.js",   "deep-link.js", "notification.js",
                                             "opener.js", "process.js",   "updater.js"};

}  // namespace

platform::Result<platform::AppContext> build_app_context(const platform::WebAssetStore& assets,
                                                         const CompiledConfig& compiled) {
  platform::AppContext context;
  platform::Config& config = context.config;
  config.product_name = compiled.product_name;
  config.main_binary_name = compiled.main_binary_name;
  config.version = compiled.version;
  config.identifier = compiled.identifier;
  config.csp = compiled.csp;
  config.global_script_api = true;
  platform::WindowConfig window;
  window.label = compiled.window_label;
  window.url = compiled.window_url;
  window.title = compiled.product_name;
  window.width = compiled.width;
  window.height = compiled.height;
  window.min_width = compiled.min_width;
  window.min_height = compiled.min_height;
  window.drag_drop_enabled = compiled.drag_drop_enabled;
  config.windows.push_back(window);

  const platform::EmbeddedFile* key_file = generated::embedded_file("update-key.pub");
  platform::Json deep_link;
  // schemes is a one-element array holding only the compiled-in scheme; mobile gets an empty list.
  deep_link["desktop"] = {{"schemes", {std::string(compiled.deep_link_scheme)}}};
  deep_link["mobile"] = platform::Json::array();
  deep_link["startHidden"] = false;
  platform::Json updater;
  updater["active"] = true;
  updater["endpoints"] = {std::string(compiled.update_endpoint)};
  // With no embedded key file the updater still gets a pubkey entry, holding an empty string.
  updater["pubkey"] = key_file ? base64(key_file->bytes) : std::string();
  config.plugins["deepLink"] = deep_link;
  config.plugins["updater"] = updater;

  // Only the address is kept, so the asset store must outlive the returned context.
  context.assets = &assets;

  if (const platform::EmbeddedFile* icon = generated::embedded_file("icon.png")) {
    context.default_icon = platform::WindowIcon{std::string(icon->bytes), 32};
  } else {
    std::cerr << "warning: the application icon is missing; the window opens without one\n";
  }

  // Parsing comes after the config is filled in, so a failure here discards all that work and
  // returns no context.
  const auto version = platform::parse_semver(compiled.version);
  if (!version)
    return platform::Failure::internal("the compiled-in version \"" +
                                       std::string(compiled.version) + "\" does not parse");
  context.package = {std::string(compiled.product_name), *version,
                     std::string(compiled.version),      std::string(compiled.authors),
                     std::string(compiled.description),  std::string(compiled.package_name)};

  context.access = platform::shell_access_table(compiled.window_label);

  // The loop returns at the first missing script, so a returned context never holds a partial or
  // reordered list; each entry keeps the file's bytes with its hash.
  for (std::string_view name : kScriptOrder) {
    const platform::EmbeddedFile* script = generated::embedded_file(name);
    if (!script)
      return platform::Failure::internal("the page script " + std::string(name) + " is missing");
    context.scripts.push_back({script->bytes, script->hash});
  }
  return context;
}

}  // namespace tarnoveli::shell
