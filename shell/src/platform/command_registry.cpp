/*
 * Holds the application's commands by name, dispatching calls to their handlers and copying the
 * window's page grants into the access table for each one.
 */
#include "platform/command_registry.h"

#include <utility>

namespace tarnoveli::shell::platform {

CommandRegistry& CommandRegistry::command(std::string name, PageGrant grant, CommandFn handler) {
  commands_.try_emplace(std::move(name), Entry{std::move(grant), std::move(handler)});
  return *this;
}

bool CommandRegistry::dispatch(Invoke& call) const {
  const auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  it->second.handler(call);
  return true;
}

void CommandRegistry::grant_in(CommandAccessTable& table) const {
  for (const auto& [name, entry] : commands_) {
    std::vector<CommandGrant>& grants = table.granted[name];
    // Each page grant is copied with the command's scope in place of its own: with two page
    // grants, each command gains two entries, both carrying its scope.
    for (CommandGrant grant : table.page_grants) {
      grant.scope = entry.grant.scope;
      grants.push_back(std::move(grant));
    }
  }
}

}  // namespace tarnoveli::shell::platform
