// From a checked request to the job the service answers: the note read, the solver run, the draft
// explained. Pure.
#pragma once

#include <string>

#include "ai/job_request.hpp"
#include "core/failure.hpp"

namespace tarnoveli::server::ai {

struct PlannedJob {
  std::string status;  // "ready" or "failed"
  Json error;          // null, or {code, message, reasons, suggestions}
  Json explain;        // {summary, lessons, ignored_notes}
  Json draft;          // the lessons an apply writes: [{week_day, course_id, course_name, ...}]
};

PlannedJob plan_job(const JobRequest& request, const std::string& child_name);

// The job as the web UI reads it.
Json job_answer(const std::string& id, const std::string& status, const PlannedJob& planned);

}  // namespace tarnoveli::server::ai
