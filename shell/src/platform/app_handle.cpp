/*
 * Looks up the handle's windows by label and sends events to every window's pages as evaluated
 * script.
 */
#include "platform/app.h"
#include "platform/json.h"
#include "platform/window.h"

namespace tarnoveli::shell::platform {

Window* AppHandle::window(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  // The guard turns the call into a no-op on pages without the internals object, and both
  // arguments are JSON-encoded text.
  const std::string script =
      "window.__TARNOVELI_INTERNALS__&&window.__TARNOVELI_INTERNALS__.emit(" +
      json_text(std::string(event)) + "," + json_text(payload) + ")";
  for (const auto& [label, window] : windows_) window->evaluate_script(script);
}

}  // namespace tarnoveli::shell::platform
