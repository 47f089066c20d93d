// The AI scheduling jobs table. Storage only; every function runs on the caller's session.
#pragma once

#include <soci/soci.h>

#include <optional>
#include <string>

namespace tarnoveli::server::ai {

struct StoredJob {
  std::string id, child_id, week_monday, status;
  std::string job;    // {error, explain} as JSON text
  std::string draft;  // the lessons an apply writes, JSON text
  long long created_at = 0;
};

// Runs the account started on one family-time-zone day.
int runs_on(soci::session& sql, const std::string& account, const std::string& day);

void insert_job(soci::session& sql, const std::string& account, const StoredJob& job,
                const std::string& run_day);
std::optional<StoredJob> find_job(soci::session& sql, const std::string& account,
                                  const std::string& id);
// Stores the job's status, body (the applied week's plan id among them) and draft.
void store_outcome(soci::session& sql, const StoredJob& job);

}  // namespace tarnoveli::server::ai
