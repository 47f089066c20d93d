// AI scheduling for one account: jobs solved at once on creation (the solver answers within a
// moment; a few solve at once, one per account), a daily quota in the family time zone counted
// before the solver runs, and the apply that writes the draft as the child's week through the push
// path, once however often it is asked.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "ai/job_request.hpp"
#include "core/clock.hpp"
#include "core/failure.hpp"
#include "core/turns.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::ai {

// A draft not applied within this long answers AI_JOB_INVALID.
inline constexpr long long draft_lifetime_ms = 24LL * 3600 * 1000;

class AiService {
 public:
  // `workers`: the server's request workers. A solve holds the worker of its request, so at most a
  // quarter of them solve at once (one at least, four at most) and the rest keep answering.
  AiService(store::Database& db, const Clock& clock, int daily_runs, int workers)
      : db_(db),
        clock_(clock),
        daily_runs_(daily_runs),
        solver_turns_(Turns::make(std::clamp(workers / 4, 1, 4), 1)) {}

  Result<Json> create_job(const std::string& account, const JobRequest& request);
  Result<Json> job(const std::string& account, const std::string& id);
  Result<Json> apply_job(const std::string& account, const std::string& id);
  Result<Json> quota(const std::string& account);

 private:
  store::Database& db_;
  const Clock& clock_;
  int daily_runs_;
  std::shared_ptr<Turns> solver_turns_;
};

}  // namespace tarnoveli::server::ai
