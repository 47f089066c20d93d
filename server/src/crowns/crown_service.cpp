/*
 * Settles crowns for one account. settle first compares an in-memory per-account date so each
 * family day is settled at most once per process. Then, in one transaction under the account's
 * lock, it reads the live family rows and asks the family rules which crowns are due today. It
 * pushes a points-ledger create, built by crown_row, for each crown whose derived id the ledger
 * lacks.
 */
#include "crowns/crown_service.hpp"

#include <set>

#include "core/calendar.hpp"
#include "family/crown_rules.hpp"
#include "family/row_ids.hpp"
#include "sync/push_apply.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::crowns {

namespace {

// Any period other than week or month gets the single-day label.
const char* period_label(const std::string& period) {
  if (period == "week") return "本周";
  if (period == "month") return "本月";
  return "单日";
}

sync::Operation crown_row(const family::Crown& crown, const std::string& id) {
  const Json payload{
      {"child_id", crown.child_id},
      {"entry_type", "crown_bonus"},
      {"delta", crown.points},
      {"note", std::string("王冠奖励（") + period_label(crown.period) + " " + crown.crown_date +
                   "，完成 " + std::to_string(crown.completed) + "/" +
                   std::to_string(crown.planned) + "）"},
      // The moment the period ended, the family's midnight.
      {"created_at", iso_local(calendar::local_epoch_ms(crown.ends, "00:00").value_or(0))},
      {"source_table", "crown"},
      {"source_id", "crown:" + crown.period + ":" + crown.crown_date + ":" + crown.child_id}};
  // The stored payload is the dumped JSON text. If the end date has no local epoch, created_at
  // falls back to epoch 0.
  return sync::Operation{{}, "points_ledger", id, sync::Action::create, payload.dump()};
}

}  // namespace

Status CrownService::settle(const std::string& account) {
  const std::string today = calendar::local_date(clock_.now_ms());
  {
    std::lock_guard lock(mutex_);
    // try_emplace gives a new account an empty date, which never equals today. The date is
    // recorded only after a successful transaction.
    auto [it, fresh] = settled_on_.try_emplace(account, "");
    if (it->second == today) return done();
  }
  Status settled = db_.transaction([&](soci::session& sql) -> Status {
    // Under the account's lock, as a push takes it: the rows read are the rows written beside.
    sync::lock_account(sql, account);
    const std::vector<sync::FeedRow> stored = sync::live_rows_of(
        sql, account,
        {"child", "week_plan", "lesson", "lesson_completion", "points_ledger", "user_pref"});
    std::vector<family::StoredRow> views;
    // This stays "{}" when the account has no user_pref row; if there are several, the last one
    // read wins.
    std::string pref = "{}";
    for (const sync::FeedRow& row : stored) {
      if (row.entity_type == "user_pref") pref = row.payload;
      views.push_back({row.entity_type, row.entity_id, row.payload});
    }
    const family::FamilyRows rows = family::family_rows(views);
    std::set<std::string> written;
    // Ids already in the ledger are skipped below, so a second pass over the same day adds
    // nothing.
    for (const family::LedgerRow& row : rows.ledger) written.insert(row.id);
    std::vector<sync::Operation> operations;
    for (const family::Crown& crown :
         family::crowns_due(rows, family::crown_settings_of(pref), today)) {
      const std::string id =
          family::derived_id("crown_bonus", {crown.child_id, crown.period, crown.crown_date});
      if (written.count(id) == 0) operations.push_back(crown_row(crown, id));
    }
    if (!operations.empty()) sync::push_server_operations(sql, account, std::move(operations));
    return done();
  });
  // On failure the date stays unrecorded, so the next call tries the day again.
  if (!settled.ok()) return settled;
  std::lock_guard lock(mutex_);
  settled_on_[account] = today;
  return done();
}

}  // namespace tarnoveli::server::crowns
