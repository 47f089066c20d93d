#include "platform/access.h"

#include <fnmatch.h>

namespace tarnoveli::platform {

bool is_embedded_content_uri(std::string_view uri) {
  // Compared as text rather than parsed: any user-info, port or other host makes it a different
  // origin, and the prefix below admits none of them.
  const std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

bool CommandAccessTable::admits(std::string_view command, std::string_view window_label,
                                std::string_view page_uri, std::string* refusal) const {
  const std::string label(window_label);
  const bool window_ok = fnmatch(window_pattern.c_str(), label.c_str(), 0) == 0;
  if (window_ok && is_embedded_content_uri(page_uri)) return true;
  if (refusal)
    *refusal = std::string(command) + " not allowed: the page is not the application's own content";
  return false;
}

}  // namespace tarnoveli::platform
