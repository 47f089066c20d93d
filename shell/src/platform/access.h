// The one place that decides whether a page may call the shell at all. Only the embedded content of
// the window "main" is admitted; the label and the URI come from the shell's own records of the
// window and from what the web view reports, never from the page.
#pragma once

#include <string>
#include <string_view>

namespace tarnoveli::platform {

inline constexpr std::string_view kAppScheme = "tarnoveli-app";
inline constexpr std::string_view kAppHost = "localhost";

// True when the URI is a page of the embedded content: tarnoveli-app://localhost/... exactly.
bool is_embedded_content_uri(std::string_view uri);

struct CommandAccessTable {
  std::string window_pattern = "main";

  // Admits a call of `command` from the page `page_uri` in the window `window_label`; on refusal
  // the text says why.
  bool admits(std::string_view command, std::string_view window_label, std::string_view page_uri,
              std::string* refusal) const;
};

}  // namespace tarnoveli::platform
