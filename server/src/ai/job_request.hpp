// Reading an AI scheduling request: every field checked, with a clear message for the first fault.
#pragma once

#include <string>
#include <vector>

#include "ai/solver.hpp"
#include "core/failure.hpp"

namespace tarnoveli::server::ai {

struct JobRequest {
  std::string child_id;
  int iso_year = 0, iso_week = 0;
  std::string monday;                   // of the target week
  std::vector<std::string> course_ids;  // per course, empty when not from the library
  std::string note;
  ScheduleProblem problem;  // the unavailable dates already as days off, the note not yet read
};

Result<JobRequest> read_job_request(const Json& body);

}  // namespace tarnoveli::server::ai
