// Reads the synced rows a server-written week or a leaderboard needs, inside the caller's session.
#pragma once

#include <soci/soci.h>

#include <optional>
#include <string>

#include "weeks/replace_week.hpp"

namespace tarnoveli::server::weeks {

// Children, courses, plans, lessons and completions of one account.
WeekRows load_week_rows(soci::session& sql, const std::string& account);

// The child's name when the child is one of the account's live children.
std::optional<std::string> child_name(soci::session& sql, const std::string& account,
                                      const std::string& child_id);

}  // namespace tarnoveli::server::weeks
