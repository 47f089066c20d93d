// Where a file that the page saves goes (an export, a backup): the family says, in the desktop's
// save dialog; nothing is written silently into a folder of the shell's choosing.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tarnoveli::shell::platform {

struct SaveRequest {
  std::string suggested_name;  // the page's name for the file
  std::string folder;          // where the dialog starts
};

// The full path to write, or nothing when the family cancelled (then nothing is written).
using SaveAnswer = std::function<void(std::optional<std::string> path)>;
// Asked on the window thread; answers once, then or later, on the window thread.
using SaveChooser = std::function<void(const SaveRequest& request, SaveAnswer answer)>;

}  // namespace tarnoveli::shell::platform
