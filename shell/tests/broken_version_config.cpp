// The shell's configuration with a version text that does not parse, for the start-up failure test.
#include "lib/compiled_config.h"

namespace tarnoveli::shell {

const CompiledConfig kCompiledConfig{
    .product_name = "Velmora",
    .main_binary_name = "Tarnoveli",
    .version = "one.zero.six",
    .package_name = "tarnoveli-shell",
    .authors = "",
    .description = "",
    .identifier = "cn.tarnoveli.desktop.broken-test",
    .default_api_base = "https://api.invalid/api/v1",
    .update_endpoint = "https://api.invalid/api/v1/ota/latest",
    .csp = "default-src 'self'",
    .window_label = "main",
    .window_url = "index.html",
    .width = 1024,
    .height = 768,
    .min_width = 960,
    .min_height = 600,
    .drag_drop_enabled = false,
    .deep_link_scheme = "tarnoveli",
};

}  // namespace tarnoveli::shell
