// The shell's one JSON type, as the server's: objects keep their keys in the order they were
// written (the configuration's plugin sections, a notice's extras, a route's fields).
#pragma once

#include <nlohmann/json.hpp>

namespace tarnoveli::shell::platform {

using Json = nlohmann::ordered_json;

}  // namespace tarnoveli::shell::platform
