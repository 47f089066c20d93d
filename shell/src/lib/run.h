// The shell's one entry function: assembles the application on the framework layer and runs it.
#pragma once

#include <string>

#include "platform/app.h"
#include "platform/notification_service.h"

namespace tarnoveli::shell {

// What only a test build sets; the installed shell runs with none of it.
struct RunOptions {
  std::string probe_script;  // run in the window "main" after the page's own scripts
  // The update journey's own server and key in place of the built-in ones; its certificate is
  // trusted by the package download too.
  std::string update_endpoint;
  std::string update_ca_file;
  std::string update_public_key;  // minisign key file text
  // Answers in place of the desktop's save dialog, for journeys that save files.
  platform::SaveChooser save_chooser;
};

// Runs until the last window closes; fails when the application could not start or run.
platform::Status run(const RunOptions& options = {});

// What main answers for how run() went: 0, or 101 once the failure is written to standard error.
int exit_code(const platform::Status& status);

// The setup hook: registers the notification tap listener, then shows the window "main", once
// the event loop is ready.
platform::Status setup_app(platform::AppHandle& app, platform::NotificationService& notifications);

// The application's own package-installer plugin has nothing to do on the desktop.
platform::Status apk_installer_setup(platform::AppHandle& app);

}  // namespace tarnoveli::shell
