/*
 * Keeps AI scheduling jobs in the ai_jobs table using the caller's session. insert_job records a
 * job with its run day, and runs_on counts an account's jobs on one day for the quota. find_job
 * loads a job back under its account, and store_outcome overwrites the job's status, body and
 * draft.
 */
#include "ai/ai_store.hpp"

namespace tarnoveli::server::ai {

// Every inserted row counts toward the quota whatever its status, since rows are counted by
// account and run_day alone.
int runs_on(soci::session& sql, const std::string& account, const std::string& day) {
  int count = 0;
  sql << "SELECT COUNT(*) FROM ai_jobs WHERE account_id = :a AND run_day = :d", soci::use(account),
      soci::use(day), soci::into(count);
  return count;
}

void insert_job(soci::session& sql, const std::string& account, const StoredJob& job,
                const std::string& run_day) {
  sql << "INSERT INTO ai_jobs (id, account_id, child_id, run_day, week_monday, status, job, draft, "
         "created_at) VALUES (:id, :a, :c, :r, :w, :s, :j, :d, :t)",
      soci::use(job.id), soci::use(account), soci::use(job.child_id), soci::use(run_day),
      soci::use(job.week_monday), soci::use(job.status), soci::use(job.job), soci::use(job.draft),
      soci::use(job.created_at);
}

// A job is found only under the account that owns it. When no row matches, got_data is false and
// the answer is nullopt.
std::optional<StoredJob> find_job(soci::session& sql, const std::string& account,
                                  const std::string& id) {
  StoredJob job;
  sql << "SELECT id, child_id, week_monday, status, job, draft, created_at FROM ai_jobs "
         "WHERE id = :id AND account_id = :a",
      soci::use(id), soci::use(account), soci::into(job.id), soci::into(job.child_id),
      soci::into(job.week_monday), soci::into(job.status), soci::into(job.job),
      soci::into(job.draft), soci::into(job.created_at);
  if (!sql.got_data()) return std::nullopt;
  return job;
}

// The account, child, run day, week and created_at stay as they were inserted. Each call rewrites
// status, job and draft together.
void store_outcome(soci::session& sql, const StoredJob& job) {
  sql << "UPDATE ai_jobs SET status = :s, job = :j, draft = :d WHERE id = :id",
      soci::use(job.status), soci::use(job.job), soci::use(job.draft), soci::use(job.id);
}

}  // namespace tarnoveli::server::ai
