#include "sync/server_push.hpp"

#include <set>

#include "security/crypto.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::sync {

PushPlan apply_push(soci::session& sql, const std::string& account,
                    const std::vector<PushItem>& items) {
  // Creates and updates write whatever the row holds; only a delete depends on it (nothing to
  // delete means no new change), so only the rows of deletes are read.
  std::set<std::string> deleted_ids, op_ids;
  for (const PushItem& item : items) {
    if (!item.operation) continue;
    if (item.operation->action == Action::remove)
      deleted_ids.insert(stored_entity_id(*item.operation, account));
    op_ids.insert(item.operation->op_id);
  }
  const long long last_seq = lock_account_seq(sql, account);
  PushPlan plan = plan_push(items, account, last_seq, load_rows(sql, account, deleted_ids),
                            load_results(sql, account, op_ids));
  write_plan(sql, account, plan);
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
  apply_push(sql, account, items);
}

}  // namespace tarnoveli::server::sync
