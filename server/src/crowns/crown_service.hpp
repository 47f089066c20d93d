// Settling crowns: the crowns of the days, weeks and months that ended pay their points as
// `crown_bonus` rows of the points ledger, written as the server's own operations so that every
// device pulls them like any other row. Each crown's row has an id derived from the child, the
// period and its date, so a crown settled twice (by two servers, or once more after a restart) is
// one row that counts once.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::crowns {

class CrownService {
 public:
  CrownService(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  // Writes the account's crowns that are due and not written yet. Runs once a day per account on
  // this server; a failure leaves the day to the next call.
  Status settle(const std::string& account);

 private:
  store::Database& db_;
  const Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, std::string> settled_on_;  // account -> the family's date of its settling
};

}  // namespace tarnoveli::server::crowns
