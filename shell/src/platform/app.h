// The framework layer: an application builder with plugins in order, managed state, a setup hook
// and the application's registered commands, run from an AppContext on the platform's backend.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_context.h"
#include "platform/command_registry.h"
#include "platform/ipc.h"
#include "platform/json.h"
#include "platform/managed_state.h"
#include "platform/result.h"

namespace tarnoveli::shell::platform {

class Window;

// What setup hooks and commands get: the windows by label, the managed state, events to pages.
class AppHandle {
 public:
  ManagedState& state() { return state_; }
  const AppContext* context() const { return context_; }
  void set_context(const AppContext* context) { context_ = context; }

  Window* window(std::string_view label) const;
  void add_window(std::string label, Window* window) { windows_[std::move(label)] = window; }

  // Delivers the event to every page of every window (event.listen handlers get {event, payload});
  // callable from any thread.
  void emit(std::string_view event, const Json& payload) const;

 private:
  const AppContext* context_ = nullptr;
  ManagedState state_;
  std::map<std::string, Window*, std::less<>> windows_;
};

using SetupHook = std::function<Status(AppHandle&)>;

struct Plugin {
  std::string name;
  SetupHook setup;          // may be empty
  CommandHandler commands;  // gets "plugin:<name>|<command>" calls; may be empty
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(Plugin plugin);
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return app_->state().manage(std::move(value));
  }
  Builder& setup(SetupHook hook);
  // The application's page commands: granted in the permission table and dispatched by name.
  Builder& commands(CommandRegistry commands);

  // Creates the windows, runs the setup hook once the loop is ready and runs the loop until the
  // last window closes. Fails when the application could not be built or run, or its setup hook
  // failed.
  Status run(AppContext context);

 private:
  std::unique_ptr<AppHandle> app_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::shared_ptr<const CommandRegistry> commands_ = std::make_shared<CommandRegistry>();
};

}  // namespace tarnoveli::shell::platform
