/*
 * Gathers plugins, a setup hook and the command registry on the builder; run then hands them, with
 * the context and the handle, to a Runtime on the platform backend.
 */
#include "platform/app.h"

#include "platform/runtime.h"

namespace tarnoveli::shell::platform {

Builder::Builder() : app_(std::make_unique<AppHandle>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::commands(CommandRegistry commands) {
  commands_ = std::make_shared<const CommandRegistry>(std::move(commands));
  return *this;
}

Status Builder::run(AppContext context) {
  // Must run before the context is moved below, so the runtime's access table already lists every
  // registered command.
  commands_->grant_in(context.access);
  // The captured shared pointer keeps the registry alive for as long as the runtime keeps this
  // handler.
  CommandHandler handler = [commands = commands_](Invoke& call) {
    return commands->dispatch(call);
  };
  Runtime runtime(std::move(context), std::move(plugins_), std::move(handler), std::move(setup_),
                  *app_);
  return run_backend(runtime);
}

}  // namespace tarnoveli::shell::platform
