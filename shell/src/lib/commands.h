// The application's own commands: matched by exact name, arguments read in order, one answer each.
#pragma once

#include <functional>

#include "lib/api_base.h"
#include "platform/ipc.h"
#include "update/ota_download.h"

namespace tarnoveli::shell {

struct CommandEnv {
  ApiBaseSources api_base;
  // Starts a background task that nobody waits for or cancels.
  std::function<void(std::function<void()>)> spawn;
  update::DownloadEnv download;
};

// The process's real sources and a detached worker thread per task.
CommandEnv process_command_env();

// False when the name is none of the nine commands: the framework then rejects the call.
bool app_invoke_handler(platform::Invoke& call, const CommandEnv& env);

// The text that the commands without their behaviour yet answer.
inline constexpr const char* kNotificationsUnavailable = "通知功能暂不可用";

}  // namespace tarnoveli::shell
