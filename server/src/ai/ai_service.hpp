// AI scheduling for one account: jobs solved at once on creation (the solver answers within a
// moment), a daily quota in the family time zone, and the apply that writes the draft as the
// child's week through the push path.
#pragma once

#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::ai {

// A draft not applied within this long answers AI_JOB_INVALID.
inline constexpr long long draft_lifetime_ms = 24LL * 3600 * 1000;

class AiService {
 public:
  AiService(store::Database& db, const Clock& clock, int daily_runs)
      : db_(db), clock_(clock), daily_runs_(daily_runs) {}

  Result<Json> create_job(const std::string& account, const Json& body);
  Result<Json> job(const std::string& account, const std::string& id);
  Result<Json> apply_job(const std::string& account, const std::string& id);
  Result<Json> quota(const std::string& account);

 private:
  store::Database& db_;
  const Clock& clock_;
  int daily_runs_;
};

}  // namespace tarnoveli::server::ai
