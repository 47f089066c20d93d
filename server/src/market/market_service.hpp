// The timetable market and its competitions for one account: shares with unique codes, likes,
// redemptions, the week a share writes into a child's current week (through the push path), the
// leaderboards and the market status of a plan. Every id from a request is checked against the
// caller's own rows; another account's answers as missing.
#pragma once

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "market/share_input.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::market {

class MarketService {
 public:
  MarketService(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  Result<Json> list(int limit);
  Result<Json> by_code(const std::string& code);
  Result<Json> share(const std::string& account, const std::string& id);
  Result<Json> create(const std::string& account, const ShareInput& input);
  Result<Json> like(const std::string& account, const std::string& id);
  Result<Json> redeem(const std::string& account, const std::string& share_code);
  Result<Json> link_plan(const std::string& account, const std::string& redemption_id,
                         const std::string& child_id);
  Result<Json> leaderboard(const std::string& account, const std::string& id,
                           const std::string& period);
  Result<Json> exit(const std::string& account, const std::string& id);
  Result<Json> plan_status(const std::string& account, const std::string& plan_id);

 private:
  store::Database& db_;
  const Clock& clock_;
};

}  // namespace tarnoveli::server::market
