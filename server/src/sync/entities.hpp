// The twelve kinds of family rows the web UI keeps, one store each; their names are the sync entity
// types.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tarnoveli::server::sync {

// In the web UI's store order, which the bootstrap and status answers follow.
inline constexpr std::array<std::string_view, 12> entity_types = {
    "child",       "course_category",   "course",        "course_link", "week_plan",
    "lesson",      "lesson_completion", "points_ledger", "promise",     "promise_condition",
    "promise_log", "user_pref"};

// The position of a store name in entity_types; nullopt for any other text.
std::optional<std::size_t> entity_index(std::string_view name);

}  // namespace tarnoveli::server::sync
