// The market tables: shares, likes, redemptions and competition entries. Storage only; every
// function runs on the caller's session.
#pragma once

#include <soci/soci.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnoveli::server::market {

struct ShareRow {
  std::string id, share_code, account_id, title, description;
  std::optional<std::string> grade;
  int lesson_count = 0;
  int like_count = 0;
  std::string snapshot;  // JSON text
  long long created_at = 0;
};

struct EntryRow {
  std::string account_id, plan_id, share_id, child_id, pseudonym, fingerprint;
  bool in_competition = true;
  bool content_intact = true;
  long long joined_at = 0;
};

bool code_taken(soci::session& sql, const std::string& code);
void insert_share(soci::session& sql, const ShareRow& share);
std::vector<ShareRow> newest_shares(soci::session& sql, int limit);  // without snapshots
std::optional<ShareRow> share_by_id(soci::session& sql, const std::string& id);
std::optional<ShareRow> share_by_code(soci::session& sql, const std::string& code);

// One like per user; answers the share's like count afterwards.
int like_share(soci::session& sql, const std::string& share_id, const std::string& account);
bool liked_by(soci::session& sql, const std::string& share_id, const std::string& account);

// The user's redemption of the share, made on first use.
std::string redemption_for(soci::session& sql, const std::string& share_id,
                           const std::string& account, const std::string& new_id, long long now);
std::optional<std::string> redeemed_share(soci::session& sql, const std::string& account,
                                          const std::string& redemption_id);

std::optional<EntryRow> entry_of_plan(soci::session& sql, const std::string& account,
                                      const std::string& plan_id);
std::vector<EntryRow> competing_entries(soci::session& sql, const std::string& share_id);
void save_entry(soci::session& sql, const EntryRow& entry);
void leave_with_changed_content(soci::session& sql, const std::string& account,
                                const std::string& plan_id);
void exit_share(soci::session& sql, const std::string& account, const std::string& share_id);

}  // namespace tarnoveli::server::market
