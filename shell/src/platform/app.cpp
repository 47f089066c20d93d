#include "platform/app.h"

#include "platform/runtime.h"

namespace tarnoveli::platform {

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

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Status Builder::run(AppContext context) {
  Runtime runtime(std::move(context), std::move(plugins_), std::move(handler_), std::move(setup_),
                  *app_);
  return run_backend(runtime);
}

}  // namespace tarnoveli::platform
