// The application's page commands, each registered once with its grant and its handler: the
// permission table and the dispatch are both built from the registration, so the framework never
// spells the application's command names.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/access.h"
#include "platform/ipc.h"

namespace tarnoveli::shell::platform {

// Who may call an application command: the pages of the application's window (the embedded
// content, and the development server while developing), with the scope handed to the command.
struct PageGrant {
  std::optional<CommandScope> scope;
};

// Answers the call through its resolver, now or later from another thread.
using CommandFn = std::function<void(Invoke&)>;

class CommandRegistry {
 public:
  // A name registered twice keeps its first registration.
  CommandRegistry& command(std::string name, PageGrant grant, CommandFn handler);

  // Runs the command of that name, matched byte for byte; false when there is none.
  bool dispatch(Invoke& call) const;

  // Grants every registered command in the table, as the table grants the application's window.
  void grant_in(CommandAccessTable& table) const;

 private:
  struct Entry {
    PageGrant grant;
    CommandFn handler;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace tarnoveli::shell::platform
