// The decisions of a push, made in memory over the rows and stored results the batch touches.
// Lenient and deterministic, because the web UI cannot resolve a refused operation: last writer
// wins in arrival order, creates overwrite, updates revive, stale base revisions are applied.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/push_request.hpp"

namespace tarnoveli::server::sync {

using RowKey = std::pair<std::string, std::string>;  // entity_type, entity_id

struct RowState {
  long long server_seq = 0;  // also the row's revision: the seq of the change that last wrote it
  bool deleted = false;
  long long payload_bytes = 0;  // what the row's payload takes of the account's storage
  std::string payload = {};     // the stored payload of a live preference row (merged into)
};

struct StoredResult {
  std::string fingerprint;  // of the operation's action, entity and payload
  std::string result;       // the answer given, as JSON text
};

struct RowWrite {
  Action action;
  std::string payload;
  long long server_seq;
};

struct PushPlan {
  std::vector<std::string> results;       // one JSON text per operation, in order
  std::map<RowKey, RowWrite> row_writes;  // the final state of each row the batch changed
  std::map<std::string, StoredResult> result_writes;  // by op_id
  long long last_seq = 0;                             // the account's seq after the batch
};

// The id the server keeps a row under: the preference row "local" becomes the account's user id.
std::string stored_entity_id(const Operation& op, std::string_view user_id);

// `rows` holds what the database has for the rows the batch touches (deletes depend on it, and a
// preference row's write is merged into its stored payload), `stored` the results of the batch's
// op_ids.
PushPlan plan_push(const std::vector<PushItem>& items, std::string_view user_id, long long last_seq,
                   std::map<RowKey, RowState> rows, std::map<std::string, StoredResult> stored);

}  // namespace tarnoveli::server::sync
