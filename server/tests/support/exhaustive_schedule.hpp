// The reference the scheduler is held against: every lesson tried at every minute of every window,
// each complete placement checked by the rules and costed. Only small requests finish.
#pragma once

#include <cstdint>
#include <optional>

#include "ai/solver.hpp"

namespace tarnoveli::server::ai {

// The lowest cost of any placement that keeps the rules, or nullopt when none does.
std::optional<std::int64_t> exhaustive_best_cost(const ScheduleProblem& problem);

}  // namespace tarnoveli::server::ai
