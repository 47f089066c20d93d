// The statistics export of one child: checks the request, reads the rows of the child and range in
// one snapshot and writes the workbook. Exports at once are few for each account and for the
// server; one that finds no turn is refused at once (429 with `retry_after`).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "core/turns.hpp"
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

inline constexpr int most_exports_per_account = 2;

class StatsExport {
 public:
  // A quarter of the `workers` may export at once (one at least, four at most).
  StatsExport(store::Database& db, const Clock& clock, int workers)
      : db_(db),
        clock_(clock),
        turns_(Turns::make(std::clamp(workers / 4, 1, 4), most_exports_per_account)) {}

  // Refuses a bad period or range (invalid input), a child the account does not hold (not found)
  // and an export beyond the turns (too many).
  Result<ExportFile> run(const std::string& account_id, const ExportQuery& query) const;

 private:
  store::Database& db_;
  const Clock& clock_;
  std::shared_ptr<Turns> turns_;
};

}  // namespace tarnoveli::server::exports
