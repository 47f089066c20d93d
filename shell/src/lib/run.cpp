#include "lib/run.h"

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "lib/build_context.h"
#include "lib/commands.h"
#include "notify/notify_state.h"
#include "notify/tap.h"
#include "platform/desktop_notifications.h"
#include "platform/embedded.h"
#include "platform/json.h"
#include "platform/plugins.h"
#include "platform/window.h"
#include "update/updater.h"

namespace tarnoveli::shell {

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;
constexpr const char* kStartupThreadName = "app-context";  // at most 15 characters for the kernel

struct StartupJob {
  const platform::WebAssetStore* assets;
  std::optional<platform::Result<platform::AppContext>> context;
};

void* build_on_startup_thread(void* job_ptr) {
  auto* job = static_cast<StartupJob*>(job_ptr);
  pthread_setname_np(pthread_self(), kStartupThreadName);
  job->context = build_app_context(*job->assets);
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it: the framework's start
// thread on Windows keeps a 1 MiB stack, too small for building the context from its generated
// tables in one call, so every platform builds it on a thread of the same, known size.
platform::Result<platform::AppContext> build_context_on_startup_thread(
    const platform::WebAssetStore& assets) {
  StartupJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_on_startup_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return platform::Failure::internal(std::string("unable to create thread with 8MiB stack: ") +
                                       std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context || !*job.context) {
    const std::string why = job.context ? job.context->failure().message : "no result";
    return platform::Failure::internal(
        "thread '" + std::string(kStartupThreadName) + "' failed: " + why +
        "\nthe generated application context failed during its creation");
  }
  return std::move(*job.context);
}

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
  env.spawn = network_worker();
  return env;
}

}  // namespace

// The mobile build's package installer: its install command runs only there, so on the desktop the
// plugin only holds its name (and its place in the permission table) and does nothing.
platform::Status apk_installer_setup(platform::AppHandle&) { return platform::done(); }

platform::Status setup_app(platform::AppHandle& app, platform::NotificationService& notifications) {
  // The tap listener shares the managed state; it is registered before the window shows.
  notify::install_click_listener(
      notifications, app.state().get<notify::NotifyState>(),
      {[&app](const std::string& activation_token) {
         if (platform::Window* main = app.window("main")) main->bring_to_front(activation_token);
       },
       [&app](const platform::Json& route) { app.emit(notify::kNotificationClickEvent, route); }});
  if (platform::Window* main = app.window("main")) main->show();
  return platform::done();
}

platform::Status run(const RunOptions& options) {
  const std::string executable = platform::current_executable();
  platform::Builder builder;
  builder.plugin({"apk-installer", &apk_installer_setup, nullptr})
      .plugin(update::updater_plugin(updater_env(options, executable)))
      .plugin(platform::opener_plugin())
      .plugin(platform::process_plugin(platform::exec_relauncher(executable)))
      .plugin(platform::notification_plugin())
      .plugin(platform::deep_link_plugin());
  builder.manage(std::make_shared<notify::NotifyState>());
  // Kept to the end of the process: sleeping workers and shown notices still refer to it.
  static const std::shared_ptr<platform::NotificationService> notifications =
      platform::desktop_notification_service(std::string(kCompiledConfig.product_name));
  builder.setup([](platform::AppHandle& app) { return setup_app(app, *notifications); })
      .commands(app_commands(process_command_env(notifications, {options.update_ca_file})));

  auto context = build_context_on_startup_thread(generated::web_assets());
  if (!context) return context.failure();
  context->probe_script = options.probe_script;
  context->save_chooser = options.save_chooser;

  if (platform::Status status = builder.run(std::move(*context)); !status)
    return status.failure().within("error while running the Tarnoveli application: ");
  return platform::done();
}

int exit_code(const platform::Status& status) {
  if (status) return 0;
  std::cerr << status.failure().message << std::endl;
  return 101;
}

}  // namespace tarnoveli::shell
