/*
 * Binds the command names the pages call to handlers that share one read-only CommandEnv. Each
 * handler reads its arguments in a fixed order through read, which rejects the call on the first
 * bad one, so a call gets one answer. The notification plan handlers also need the NotifyState
 * managed on the app, which notify_state finds. Shown notices are answered later through
 * answer_when_shown, and the package download runs on the spawned task with the whole call moved
 * into it.
 */
#include "lib/commands.h"

#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/command_args.h"
#include "lib/compiled_config.h"
#include "notify/notify_state.h"
#include "notify/schedule.h"
#include "notify/scheduled_notice.h"
#include "platform/app.h"
#include "platform/json.h"
#include "platform/plugins.h"
#include "platform/threads.h"

namespace tarnoveli::shell {

namespace {

// Reads the arguments in order; the first error rejects the call and false is returned.
template <typename T>
bool read(platform::Invoke& call, Result<T> result, T* out) {
  // Rejecting here and returning false lets each caller stop at once, so the call is never
  // answered twice.
  if (!result) {
    call.resolver.reject(result.failure().message);
    return false;
  }
  *out = std::move(result.value());
  return true;
}

// The optional texts in order; false when one of them rejected the call.
template <std::size_t N>
bool optional_texts(platform::Invoke& call, const std::array<std::string_view, N>& keys,
                    std::array<std::optional<std::string>, N>& values) {
  for (std::size_t i = 0; i < N; ++i) {
    // Keys are read in array order, so when title and body are both of the wrong type, only
    // title's error is reported.
    if (!read(call, optional_text(call.args, keys[i], call.command), &values[i])) return false;
  }
  return true;
}

void answer_shown(const platform::Resolver& resolver, const platform::Status& status) {
  if (!status) {
    resolver.reject(status.failure().message);
  } else {
    resolver.resolve(nullptr);
  }
}

// Answers the call once the service has shown the notice, from whichever thread hears it.
platform::ShowDone answer_when_shown(const platform::Invoke& call) {
  // The resolver is captured by value, so the answer can come after the handler has returned.
  return [resolver = call.resolver](const platform::Status& status) {
    answer_shown(resolver, status);
  };
}

// The notices of the list under `key`; false when they rejected the call. The decoded JSON goes
// before the workers' records are made, so that they take its freed memory instead of growing the
// heap above it, where it could not be given back.
bool read_notices(platform::Invoke& call, std::string_view key,
                  std::vector<notify::ScheduledNotice>* out) {
  platform::Json items;
  if (!read(call, take_required_list(call.args, key, call.command), &items)) return false;
  auto decoded = notify::decode_notices(items);
  items = nullptr;
  if (auto* error = std::get_if<notify::DecodeError>(&decoded)) {
    // The prefix matches the argument errors of command_args, so a decoding fault reads like any
    // other bad argument.
    call.resolver.reject("invalid args `" + std::string(key) + "` for command `" + call.command +
                         "`: " + error->text);
    return false;
  }
  *out = std::move(std::get<std::vector<notify::ScheduledNotice>>(decoded));
  return true;
}

bool read_keys(platform::Invoke& call, std::string_view key, std::vector<std::string>* out) {
  platform::Json keys;
  if (!read(call, take_required_list(call.args, key, call.command), &keys)) return false;
  auto decoded = notify::decode_keys(keys);
  if (auto* error = std::get_if<notify::DecodeError>(&decoded)) {
    call.resolver.reject("invalid args `" + std::string(key) + "` for command `" + call.command +
                         "`: " + error->text);
    return false;
  }
  *out = std::move(std::get<std::vector<std::string>>(decoded));
  return true;
}

// The whole plan, and optionally the revision the page names it by.
void notify_schedule(platform::Invoke& call, notify::NotifyState& state, const CommandEnv& env) {
  std::vector<notify::ScheduledNotice> notices;
  std::optional<std::string> revision;
  // The list is taken before the revision, so a bad list is reported even when the revision is bad
  // too. An absent revision is passed on as an empty string.
  if (!read_notices(call, "items", &notices)) return;
  if (!read(call, optional_text(call.args, "revision", call.command), &revision)) return;
  call.resolver.resolve(notify::schedule_notices(state, std::move(notices), env.notify.schedule,
                                                 revision.value_or("")));
}

// What changed since the revision the page last sent: the count, or null when the shell holds
// another plan and the page must send its plan whole.
void notify_schedule_changes(platform::Invoke& call, notify::NotifyState& state,
                             const CommandEnv& env) {
  notify::PlanChanges changes;
  // All four keys are required. Base and revision are checked before either list is taken out of
  // the arguments.
  if (!read(call, required_text(call.args, "base", call.command), &changes.base)) return;
  if (!read(call, required_text(call.args, "revision", call.command), &changes.revision)) return;
  if (!read_notices(call, "changed", &changes.changed)) return;
  if (!read_keys(call, "removed", &changes.removed)) return;
  const auto count = notify::schedule_changes(state, std::move(changes), env.notify.schedule);
  if (count) {
    call.resolver.resolve(*count);
  } else {
    call.resolver.resolve(nullptr);
  }
}

std::shared_ptr<notify::NotifyState> notify_state(platform::Invoke& call) {
  // This is null when the call has no app or the app manages no NotifyState. The call is then
  // rejected here, and each caller skips its work on null.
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
  // Success answers the path the download returned; a failure rejects with its message.
  const auto path = update::download_ota_apk(url, env);
  if (path) {
    call.resolver.resolve(*path);
  } else {
    call.resolver.reject(path.failure().message);
  }
}

// Opens the first of the desktops' own notification settings pages that is installed.
notify::SettingsLauncher desktop_settings_launcher() {
  return []() -> platform::Status {
    // Built once, on the first launch. The programs are tried in this order.
    static const std::vector<std::vector<std::string>> kPrograms{
        {"gnome-control-center", "notifications"},
        {"systemsettings", "kcm_notifications"},
    };
    platform::Failure last = platform::Failure::not_found("no notification settings program found");
    for (const auto& program : kPrograms) {
      const platform::Status started = platform::start_program(program);
      if (started) return platform::done();
      // A failure with an empty message keeps the earlier one, so the answer carries the last text
      // a program gave, or not_found when none gave any.
      if (!started.failure().message.empty()) last = started.failure();
    }
    return last;
  };
}

}  // namespace

std::string device_name(std::string_view product, std::string_view machine) {
  std::string name = std::string(product) + " 桌面版";
  // For product App and machine desk1 this gives App 桌面版 · desk1; an empty machine leaves just App
  // 桌面版.
  if (!machine.empty()) name += " · " + std::string(machine);
  return name;
}

std::function<void(std::function<void()>)> network_worker() {
  // The worker is made on the first call and shared by every function this returns, so all callers
  // post to the same worker.
  static const auto worker = std::make_shared<platform::Worker>("shell-worker", 2);
  return [](std::function<void()> task) { worker->post(std::move(task)); };
}

CommandEnv process_command_env(std::shared_ptr<platform::NotificationService> notifications,
                               update::FetchTrust download_trust) {
  update::DownloadEnv download =
      update::process_download_env(std::string(kCompiledConfig.identifier));
  // The trust given by the caller replaces whatever the process download environment set.
  download.trust = std::move(download_trust);
  return {
      process_api_base_sources(),
      [] {
        std::array<char, 256> host{};
        // The array starts zeroed and only size - 1 bytes are offered, so the last byte stays zero
        // and even a truncated name ends there. A failed call leaves the machine empty.
        const bool named = gethostname(host.data(), host.size() - 1) == 0;
        return device_name(kCompiledConfig.product_name, named ? host.data() : "");
      },
      network_worker(),
      std::move(download),
      {{notify::system_wall_clock(), notify::thread_notice_timer(notify::detached_thread_starter()),
        std::move(notifications)},
       desktop_settings_launcher()}};
}

platform::CommandRegistry app_commands(CommandEnv command_env) {
  // Held in one shared pointer to const. Each handler captures a copy of the pointer, so all of
  // them see the same environment.
  const auto env = std::make_shared<const CommandEnv>(std::move(command_env));
  const platform::PageGrant page{};
  platform::CommandRegistry commands;
  commands
      .command(
          "get_api_base", page,
          [env](platform::Invoke& call) { call.resolver.resolve(get_api_base(env->api_base)); })
      .command("get_device_name", page,
               [env](platform::Invoke& call) { call.resolver.resolve(env->device_name()); })
      .command("notify_show", page,
               [env](platform::Invoke& call) {
                 std::array<std::optional<std::string>, 2> texts;
                 // An absent title or body is passed on as absent, and notify_show fills in the
                 // defaults.
                 if (optional_texts<2>(call, {"title", "body"}, texts))
                   notify::notify_show(env->notify, texts[0], texts[1], answer_when_shown(call));
               })
      .command("notify_test", page,
               [env](platform::Invoke& call) {
                 std::array<std::optional<std::string>, 5> texts;
                 if (optional_texts<5>(call, {"title", "body", "date", "lesson", "child"}, texts)) {
                   notify::notify_test(env->notify, texts[0], texts[1], texts[2], texts[3],
                                       texts[4], answer_when_shown(call));
                 }
               })
      .command("notify_schedule", page,
               [env](platform::Invoke& call) {
                 if (auto state = notify_state(call)) notify_schedule(call, *state, *env);
               })
      .command("notify_schedule_changes", page,
               [env](platform::Invoke& call) {
                 if (auto state = notify_state(call)) notify_schedule_changes(call, *state, *env);
               })
      .command("notify_cancel_all", page,
               [env](platform::Invoke& call) {
                 if (auto state = notify_state(call)) {
                   // Cancels through the schedule's timer, the same one the plan commands hand
                   // their notices to.
                   notify::cancel_all(*state, *env->notify.schedule.timer);
                   call.resolver.resolve(nullptr);
                 }
               })
      .command("notify_take_pending_route", page,
               [](platform::Invoke& call) {
                 if (auto state = notify_state(call)) {
                   call.resolver.resolve(notify::notify_take_pending_route(*state));
                 }
               })
      .command("notify_open_settings", page,
               [env](platform::Invoke& call) {
                 // The launcher's status is answered like a shown notice's: null on success, or
                 // the failure's text.
                 answer_shown(call.resolver, env->notify.open_settings());
               })
      .command("notify_request_permission", page,
               [](platform::Invoke& call) {
                 call.resolver.resolve(notify::notify_request_permission());
               })
      .command("download_ota_apk", page, [env](platform::Invoke& call) {
        // The whole call moves to the task; its argument error is answered from there.
        env->spawn([task_call = std::make_shared<platform::Invoke>(std::move(call)),
                    download = env->download] { download_ota_apk(*task_call, download); });
      });
  return commands;
}

}  // namespace tarnoveli::shell
