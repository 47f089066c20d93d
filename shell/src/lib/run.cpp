#include "lib/run.h"

#include <iostream>
#include <memory>
#include <thread>

#include "lib/app_context.h"
#include "lib/commands.h"
#include "notify/notify_state.h"
#include "notify/tap.h"
#include "platform/embedded.h"
#include "platform/libnotify_service.h"
#include "platform/plugins.h"
#include "platform/window.h"
#include "update/updater.h"

namespace tarnoveli::shell {

namespace {

update::UpdaterEnv updater_env(const RunOptions& options, const std::string& executable) {
  const platform::EmbeddedFile* key = generated::embedded_file("update-key.pub");
  update::UpdaterEnv env;
  env.endpoint = options.update_endpoint.empty() ? std::string(kCompiledConfig.update_endpoint)
                                                 : options.update_endpoint;
  // A version that does not parse ends the start-up when the context is built.
  env.current = platform::parse_semver(kCompiledConfig.version).value_or(platform::SemVer{});
  env.public_key = !options.update_public_key.empty() ? options.update_public_key
                   : key                              ? std::string(key->bytes)
                                                      : std::string();
  env.platform_key = update::this_platform_key();
  env.executable = executable;
  env.trust.ca_file = options.update_ca_file;
  env.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  return env;
}

}  // namespace

platform::Status setup_app(platform::AppHandle& app, platform::NotificationService& notifications) {
  // The tap listener shares the managed state; it is registered before the window shows.
  notify::install_click_listener(notifications, app.state().get<notify::NotifyState>(),
                                 {[&app](const std::string& activation_token) {
                                    if (platform::Window* main = app.window("main"))
                                      main->bring_to_front(activation_token);
                                  },
                                  [&app](const nlohmann::ordered_json& route) {
                                    app.emit(notify::kNotificationClickEvent,
                                             nlohmann::json::parse(route.dump()));
                                  }});
  if (platform::Window* main = app.window("main")) main->show();
  return platform::done();
}

platform::Status run(const RunOptions& options) {
  const std::string executable = platform::current_executable();
  platform::Builder builder;
  builder.plugin(update::updater_plugin(updater_env(options, executable)))
      .plugin(platform::opener_plugin())
      .plugin(platform::process_plugin(platform::exec_relauncher(executable)))
      .plugin(platform::notification_plugin())
      .plugin(platform::deep_link_plugin());
  builder.manage(std::make_shared<notify::NotifyState>());
  // Kept to the end of the process: sleeping workers and shown notices still refer to it.
  static const std::shared_ptr<platform::NotificationService> notifications =
      platform::libnotify_service("Tarnoveli");
  builder.setup([](platform::AppHandle& app) { return setup_app(app, *notifications); })
      .commands(app_commands(process_command_env(notifications, {options.update_ca_file})));

  auto context = build_app_context(generated::web_assets());
  if (!context)
    return platform::Failure{"the generated application context failed during its creation: " +
                             context.failure().message};
  context->probe_script = options.probe_script;
  context->save_chooser = options.save_chooser;

  if (platform::Status status = builder.run(std::move(*context)); !status)
    return platform::Failure{"error while running the Tarnoveli application: " +
                             status.failure().message};
  return platform::done();
}

int exit_code(const platform::Status& status) {
  if (status) return 0;
  std::cerr << status.failure().message << std::endl;
  return 101;
}

}  // namespace tarnoveli::shell
