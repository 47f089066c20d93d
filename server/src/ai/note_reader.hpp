// Reads the parent's free-text note by keywords, clause by clause: a weekday named together with a
// refusal ("周三没空", "星期六不上课") keeps that day free, a course named with "优先" goes first,
// "避免连续" keeps two lessons of one course from following each other. Every clause it does not
// understand is handed back untouched.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tarnoveli::server::ai {

struct NoteReading {
  std::array<bool, 8> day_off{};   // by weekday 1..7
  std::vector<std::string> first;  // course names to place first, as the request names them
  bool no_repeat_in_a_row = false;
  std::vector<std::string> understood;  // a short line per understood clause, for the summary
  std::vector<std::string> ignored;     // the clauses as written
};

NoteReading read_note(const std::string& note, const std::vector<std::string>& course_names);

}  // namespace tarnoveli::server::ai
