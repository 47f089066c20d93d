// Ids of rows that two writers may make for the same thing without having seen each other's: the
// completion of a lesson, the plan of a child's week, a roll-forward's copy of a lesson and a
// promise's reward. Every
// writer derives the same id, so the account keeps one row (its last writer wins) instead of two.
// The web UI derives them the same way (client/src/core/repo/rowIds.ts).
#pragma once

#include <initializer_list>
#include <string>

namespace tarnoveli::server::family {

// A UUID-shaped text (version 8, name-based) from SHA-256 of the JSON array [kind, parts...].
std::string derived_id(const std::string& kind, std::initializer_list<std::string> parts);

std::string completion_id_of(const std::string& lesson_id);
std::string week_plan_id_of(const std::string& child_id, const std::string& monday);
std::string copied_lesson_id_of(const std::string& plan_id, const std::string& source_lesson_id);
std::string promise_reward_id_of(const std::string& promise_id);

}  // namespace tarnoveli::server::family
