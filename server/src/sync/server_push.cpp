#include "sync/server_push.hpp"

#include <set>

#include "security/crypto.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::sync {

namespace {

Failure storage_full(long long limit, long long stored) {
  Failure failure{FailureKind::too_large,
                  "云端存储空间已满（上限 " + std::to_string(limit / (1024 * 1024)) +
                      " MB），请删除不再需要的数据后再同步",
                  1};
  failure.data = Json{{"limit_bytes", limit}, {"stored_bytes", stored}};
  return failure;
}

}  // namespace

Result<PushPlan> apply_push(soci::session& sql, const std::string& account,
                            const std::vector<PushItem>& items, long long storage_limit) {
  // Only a delete depends on what the row holds (nothing to delete means no new change); the size
  // of every row the batch writes counts toward the account's storage.
  std::set<std::string> entity_ids, op_ids;
  for (const PushItem& item : items) {
    if (!item.operation) continue;
    entity_ids.insert(stored_entity_id(*item.operation, account));
    op_ids.insert(item.operation->op_id);
  }
  const AccountCounters counters = lock_account(sql, account);
  const PushState state = load_push_state(sql, account, entity_ids, op_ids);
  const std::map<RowKey, RowState>& rows = state.rows;
  PushPlan plan = plan_push(items, account, counters.last_seq, rows, state.results);
  long long stored = counters.stored_bytes;
  for (const auto& [key, write] : plan.row_writes) {
    stored += static_cast<long long>(write.payload.size());
    if (auto old = rows.find(key); old != rows.end()) stored -= old->second.payload_bytes;
  }
  if (storage_limit > 0 && stored > storage_limit && stored > counters.stored_bytes)
    return storage_full(storage_limit, counters.stored_bytes);
  write_plan(sql, account, plan, stored);
  return plan;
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
  (void)apply_push(sql, account, items);
}

}  // namespace tarnoveli::server::sync
