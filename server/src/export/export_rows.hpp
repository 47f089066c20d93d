// What a child's statistics export reads of an account's rows: the children, plans, courses and
// categories, then only the lessons of the child's plans and the completions of the lessons it
// keeps. Lessons and completions are parsed as they are read and only their figures kept, so an
// export costs the memory of its child and range, not of the account's whole history with its
// notes.
#pragma once

#include <soci/soci.h>

#include <set>
#include <string>

#include "export/stats_workbook.hpp"
#include "family/rows.hpp"

namespace tarnoveli::server::exports {

// Which rows decide the export of one child and range; `base` holds the account's plans.
class ExportScope {
 public:
  ExportScope(const family::FamilyRows& base, const StatsRequest& request);

  // The child's plans: only their lessons are read.
  const std::set<std::string>& plans() const { return plans_; }
  // A lesson of the child dated within the range or of a week that starts within it: the range's
  // figures and its weekly settlements read nothing else.
  bool keeps(const family::Lesson& lesson) const;

 private:
  const StatsRequest& request_;
  std::set<std::string> plans_, weeks_in_range_;
};

// Inside the caller's snapshot.
family::FamilyRows read_export_rows(soci::session& sql, const std::string& account,
                                    const StatsRequest& request);

}  // namespace tarnoveli::server::exports
