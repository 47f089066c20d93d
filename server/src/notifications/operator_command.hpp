// `tarnoveli-server notify --user NAME --title T --body B [SETTINGS]`: the operator posts one
// notice to a user's inbox, on the database the settings name.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace tarnoveli::server::notifications {

inline constexpr const char* operator_command_name = "notify";

// The process's exit code: 0 posted, 1 refused or failed, 2 bad arguments.
int run_operator_command(const std::vector<std::string>& args, const Environment& env,
                         std::ostream& out, std::ostream& err);

// Its part of --help.
std::string operator_command_help();

}  // namespace tarnoveli::server::notifications
