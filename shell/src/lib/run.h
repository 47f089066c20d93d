// The shell's one entry function: assembles the application on the framework layer and runs it.
#pragma once

#include "platform/app.h"

namespace tarnoveli::shell {

// Runs until the last window closes; a start-up failure ends the process with exit code 101.
int run();

// The setup hook: shows the window "main" once the event loop is ready.
platform::Status setup_app(platform::AppHandle& app);

// The application's own package-installer plugin has nothing to do on the desktop.
platform::Status apk_installer_setup(platform::AppHandle& app);

}  // namespace tarnoveli::shell
