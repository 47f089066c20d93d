// The course library a family that starts from nothing gets with its first download: a few common
// subjects and a course or two of each, written as the server's own rows (source "preset") so that
// they sync, and can be edited or deleted, like any course the family adds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sync/push_request.hpp"

namespace tarnoveli::server::sync {

struct PresetCourse {
  const char* category;
  const char* name;
  int minutes;
  int points;
};

// In the order the categories are numbered (sort_no 1, 2, ...) and their courses written.
extern const std::vector<PresetCourse> preset_courses;

// The create operations of the preset categories and courses, with ids from `new_id`.
std::vector<Operation> preset_library(const std::function<std::string()>& new_id);

}  // namespace tarnoveli::server::sync
