#include "sync/push_plan.hpp"

#include <sodium.h>

namespace tarnoveli::server::sync {

namespace {

std::string fingerprint(const Operation& op, const std::string& entity_id) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  auto add = [&state](std::string_view part) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                              part.size());
    const unsigned char separator = 0;
    crypto_hash_sha256_update(&state, &separator, 1);
  };
  add(action_name(op.action));
  add(op.entity_type);
  add(entity_id);
  add(op.payload);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string rejected(const Json& op_id, const std::string& error) {
  Json result = {{"op_id", op_id}, {"status", "rejected"}, {"error", error}};
  return result.dump();
}

std::string accepted(const Operation& op, const std::string& entity_id, long long server_seq) {
  Json result = {{"op_id", op.op_id},
                 {"status", "accepted"},
                 {"revision", server_seq},
                 {"server_seq", server_seq}};
  if (entity_id != op.entity_id) result["entity_id"] = entity_id;
  return result.dump();
}

// The preference row is one row of independent settings: a write changes the settings it carries
// and keeps the others, so that a device changing its theme puts back nothing another device set.
std::string merged_preferences(const std::string& stored, const std::string& written) {
  Json merged = Json::parse(stored, nullptr, false);
  if (!merged.is_object()) return written;
  merged.update(Json::parse(written));  // the push reader took it as a JSON object
  return merged.dump();
}

}  // namespace

std::string stored_entity_id(const Operation& op, std::string_view user_id) {
  if (op.entity_type == "user_pref" && op.entity_id == "local") return std::string(user_id);
  return op.entity_id;
}

PushPlan plan_push(const std::vector<PushItem>& items, std::string_view user_id, long long last_seq,
                   std::map<RowKey, RowState> rows, std::map<std::string, StoredResult> stored) {
  PushPlan plan;
  plan.last_seq = last_seq;
  plan.results.reserve(items.size());
  for (const PushItem& item : items) {
    if (!item.operation) {
      plan.results.push_back(rejected(item.op_id, item.error));
      continue;
    }
    const Operation& op = *item.operation;
    const std::string entity_id = stored_entity_id(op, user_id);
    const std::string print = fingerprint(op, entity_id);

    // A resent operation answers what it answered the first time; one rewritten under its op_id is
    // new.
    if (auto seen = stored.find(op.op_id);
        seen != stored.end() && seen->second.fingerprint == print) {
      plan.results.push_back(seen->second.result);
      continue;
    }

    const RowKey key{op.entity_type, entity_id};
    auto row = rows.find(key);
    std::string result;
    if (op.action == Action::remove && (row == rows.end() || row->second.deleted)) {
      // Nothing to delete: accepted without a new change, at the tombstone's revision (0 when never
      // seen).
      const long long seq = row == rows.end() ? 0 : row->second.server_seq;
      result = accepted(op, entity_id, seq);
    } else {
      const long long seq = ++plan.last_seq;
      const bool deleted = op.action == Action::remove;
      const bool merges = op.entity_type == "user_pref" && !deleted && row != rows.end() &&
                          !row->second.deleted && !row->second.payload.empty();
      std::string payload =
          merges ? merged_preferences(row->second.payload, op.payload) : op.payload;
      rows[key] =
          RowState{seq, deleted, 0, op.entity_type == "user_pref" ? payload : std::string()};
      plan.row_writes[key] = RowWrite{op.action, std::move(payload), seq};
      result = accepted(op, entity_id, seq);
    }
    stored[op.op_id] = StoredResult{print, result};
    plan.result_writes[op.op_id] = StoredResult{print, result};
    plan.results.push_back(std::move(result));
  }
  return plan;
}

}  // namespace tarnoveli::server::sync
