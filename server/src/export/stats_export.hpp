// The statistics export of one child: checks the request, reads the account's live rows in one
// snapshot and writes the workbook.
#pragma once

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::exports {

struct ExportQuery {
  std::string child_id;
  std::optional<std::string> period;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct ExportFile {
  std::string name;
  std::string bytes;
};

class StatsExport {
 public:
  StatsExport(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // Refuses a bad period or range (invalid input) and a child the account does not hold (not
  // found).
  Result<ExportFile> run(const std::string& account_id, const ExportQuery& query) const;

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::exports
