#include "sync/push_apply.hpp"

#include <set>

#include "core/error_codes.hpp"
#include "security/crypto.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::sync {

namespace {

Failure storage_full(long long limit, long long stored) {
  Failure failure = Failure::of(codes::storage_full, "云端存储空间已满（上限 " +
                                                         std::to_string(limit / (1024 * 1024)) +
                                                         " MB），请删除不再需要的数据后再同步");
  failure.data = Json{{"limit_bytes", limit}, {"stored_bytes", stored}};
  return failure;
}

struct PlannedBatch {
  PushPlan plan;
  long long stored_before = 0, stored_after = 0;  // the account's payload bytes
};

PlannedBatch plan_batch(soci::session& sql, const std::string& account,
                        const std::vector<PushItem>& items) {
  // Only a delete depends on what the row holds (nothing to delete means no new change); the size
  // of every row the batch writes counts toward the account's storage.
  std::set<std::string> entity_ids, op_ids;
  for (const PushItem& item : items) {
    if (!item.operation) continue;
    entity_ids.insert(stored_entity_id(*item.operation, account));
    op_ids.insert(item.operation->op_id);
  }
  PushState state = lock_and_load_push_state(sql, account, entity_ids, op_ids);
  load_preference_payloads(sql, account, state.rows);
  const AccountCounters& counters = state.counters;
  const std::map<RowKey, RowState>& rows = state.rows;
  PushPlan plan = plan_push(items, account, counters.last_seq, rows, state.results);
  long long stored = counters.stored_bytes;
  for (const auto& [key, write] : plan.row_writes) {
    stored += static_cast<long long>(write.payload.size());
    if (auto old = rows.find(key); old != rows.end()) stored -= old->second.payload_bytes;
  }
  return {std::move(plan), counters.stored_bytes, stored};
}

}  // namespace

Result<PushPlan> apply_push(soci::session& sql, const std::string& account,
                            const std::vector<PushItem>& items, long long storage_limit) {
  PlannedBatch batch = plan_batch(sql, account, items);
  if (storage_limit > 0 && batch.stored_after > storage_limit &&
      batch.stored_after > batch.stored_before)
    return storage_full(storage_limit, batch.stored_before);
  write_plan(sql, account, batch.plan, batch.stored_after);
  return std::move(batch.plan);
}

void push_server_operations(soci::session& sql, const std::string& account,
                            std::vector<Operation> operations) {
  std::vector<PushItem> items;
  items.reserve(operations.size());
  for (Operation& op : operations) {
    op.op_id = "server-" + security::new_id();
    items.push_back(PushItem{op.op_id, std::move(op), {}});
  }
  // The server's own rows are few and small: they count toward the storage but are never refused.
  PlannedBatch batch = plan_batch(sql, account, items);
  write_plan(sql, account, batch.plan, batch.stored_after);
}

}  // namespace tarnoveli::server::sync
