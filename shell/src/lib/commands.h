// The application's own commands, each registered once with its grant and handler: matched by exact
// name, arguments read in order, one answer each.
#pragma once

#include <functional>

#include "lib/api_base.h"
#include "notify/commands.h"
#include "platform/command_registry.h"
#include "platform/ipc.h"
#include "update/ota_download.h"

namespace tarnoveli::shell {

struct CommandEnv {
  ApiBaseSources api_base;
  // How this device names itself to the server when it signs in: the product and the machine.
  std::function<std::string()> device_name;
  // Starts a background task that nobody waits for or cancels.
  std::function<void(std::function<void()>)> spawn;
  update::DownloadEnv download;
  // The notification service, wall clock, sleeper, thread starter and settings launcher.
  notify::NotifyEnv notify;
};

// The process's worker for the commands' and the updater's work that waits on the network: at most
// two threads, so calls that come faster than they end wait their turn instead of adding threads.
std::function<void(std::function<void()>)> network_worker();

// The process's real sources, the network worker, and the desktop's notices; the
// package download trusts the system's certificate authorities unless a test build names its own.
CommandEnv process_command_env(std::shared_ptr<platform::NotificationService> notifications,
                               update::FetchTrust download_trust = {});

// "Velmora 桌面版 · <machine>", or without the machine when it has no name.
std::string device_name(std::string_view product, std::string_view machine);

// Every command the pages may call; a name not registered here the framework rejects.
platform::CommandRegistry app_commands(CommandEnv env);

}  // namespace tarnoveli::shell
