// The values compiled into the shell. The build writes them from shell/app/app.json and the build
// settings; start-up only reads them.
#pragma once

#include <string_view>

namespace tarnoveli::shell {

struct CompiledConfig {
  std::string_view product_name;
  std::string_view main_binary_name;
  std::string_view version;  // must parse as a semantic version
  std::string_view package_name;
  std::string_view authors;
  std::string_view description;
  std::string_view identifier;
  std::string_view default_api_base;
  std::string_view update_endpoint;
  std::string_view csp;
  std::string_view window_label;
  std::string_view window_url;
  int width;
  int height;
  int min_width;
  int min_height;
  bool drag_drop_enabled;
  std::string_view deep_link_scheme;
};

// Defined by the generated configuration source linked into the program.
extern const CompiledConfig kCompiledConfig;

}  // namespace tarnoveli::shell
