// The statistics export as an .xlsx file, written from the family rules' figures for one child
// and one date range. Every text goes into a string cell, so a name such as "=1+1" stays text and
// never becomes a formula.
#pragma once

#include <cstddef>
#include <string>

#include "core/failure.hpp"
#include "family/rows.hpp"

namespace tarnoveli::server::exports {

struct StatsRequest {
  std::string child_id;
  std::string period;  // week, month, year or custom
  std::string from;    // YYYY-MM-DD, both ends included
  std::string to;
  std::string today;  // the family's local date, for the weekly settlements
};

// The file's bytes.
Result<std::string> stats_workbook(const family::FamilyRows& rows, const StatsRequest& request);

// How much of the child's name the file name takes.
inline constexpr std::size_t max_file_name_characters = 40;

// "小明-成长报告-2025-03-03至2025-03-09.xlsx"
std::string stats_file_name(const family::FamilyRows& rows, const StatsRequest& request);

}  // namespace tarnoveli::server::exports
