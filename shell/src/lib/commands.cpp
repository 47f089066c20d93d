#include "lib/commands.h"

#include <array>
#include <memory>
#include <string_view>
#include <thread>

#include "lib/command_args.h"
#include "lib/compiled_config.h"
#include "notify/notify_state.h"
#include "platform/app.h"

namespace tarnoveli::shell {

namespace {

enum class Command {
  GetApiBase,
  NotifyShow,
  NotifyTest,
  NotifySchedule,
  NotifyCancelAll,
  NotifyOpenSettings,
  NotifyRequestPermission,
  NotifyTakePendingRoute,
  DownloadOtaApk,
};

std::optional<Command> match(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Command>, 9> kCommands{{
      {"notify_show", Command::NotifyShow},
      {"notify_test", Command::NotifyTest},
      {"get_api_base", Command::GetApiBase},
      {"notify_schedule", Command::NotifySchedule},
      {"download_ota_apk", Command::DownloadOtaApk},
      {"notify_cancel_all", Command::NotifyCancelAll},
      {"notify_open_settings", Command::NotifyOpenSettings},
      {"notify_request_permission", Command::NotifyRequestPermission},
      {"notify_take_pending_route", Command::NotifyTakePendingRoute},
  }};
  if (name.size() < 11 || name.size() > 25) return std::nullopt;
  for (const auto& [command_name, command] : kCommands) {
    if (command_name == name) return command;  // byte for byte, case-sensitive
  }
  return std::nullopt;
}

// Reads the arguments in order; the first error rejects the call and false is returned.
template <typename T>
bool read(platform::Invoke& call, Result<T> result, T* out) {
  if (!result) {
    call.resolver.reject(result.failure().message);
    return false;
  }
  *out = std::move(result.value());
  return true;
}

bool optional_texts(platform::Invoke& call, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::optional<std::string> value;
    if (!read(call, optional_text(call.args, key, call.command), &value)) return false;
  }
  return true;
}

std::shared_ptr<notify::NotifyState> notify_state(platform::Invoke& call) {
  auto state = call.app ? call.app->state().get<notify::NotifyState>() : nullptr;
  if (!state) {
    call.resolver.reject("state not managed for field `state` on command `" + call.command +
                         "`. You must call `.manage()` before using this command");
  }
  return state;
}

void download_ota_apk(platform::Invoke& call, const update::DownloadEnv& env) {
  std::string url;
  if (!read(call, required_text(call.args, "url", call.command), &url)) return;
  const auto path = update::download_ota_apk(url, env);
  if (path) {
    call.resolver.resolve(*path);
  } else {
    call.resolver.reject(path.failure().message);
  }
}

}  // namespace

CommandEnv process_command_env() {
  return {process_api_base_sources(),
          [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
          update::process_download_env(std::string(kCompiledConfig.identifier))};
}

bool app_invoke_handler(platform::Invoke& call, const CommandEnv& env) {
  const std::optional<Command> command = match(call.command);
  if (!command) return false;
  switch (*command) {
    case Command::GetApiBase:
      call.resolver.resolve(get_api_base(env.api_base));
      break;
    case Command::NotifyShow:
      if (optional_texts(call, {"title", "body"})) call.resolver.reject(kNotificationsUnavailable);
      break;
    case Command::NotifyTest:
      if (optional_texts(call, {"title", "body", "date", "lesson", "child"})) {
        call.resolver.reject(kNotificationsUnavailable);
      }
      break;
    case Command::NotifySchedule: {
      if (!notify_state(call)) break;
      nlohmann::json items;
      if (read(call, required_list(call.args, "items", call.command), &items)) {
        call.resolver.reject(kNotificationsUnavailable);
      }
      break;
    }
    case Command::NotifyCancelAll:
    case Command::NotifyTakePendingRoute:
      if (notify_state(call)) call.resolver.reject(kNotificationsUnavailable);
      break;
    case Command::NotifyOpenSettings:
    case Command::NotifyRequestPermission:
      call.resolver.reject(kNotificationsUnavailable);
      break;
    case Command::DownloadOtaApk:
      // The whole call moves to the task; its argument error is answered from there.
      env.spawn([task_call = std::make_shared<platform::Invoke>(std::move(call)),
                 download = env.download] { download_ota_apk(*task_call, download); });
      break;
  }
  return true;
}

}  // namespace tarnoveli::shell
