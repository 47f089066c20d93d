// Applying a push: every batch of operations, a device's or the server's own, is decided by the
// push plan and written inside the caller's transaction. Rows the server writes for a family itself
// (a market week, an AI week, the preset library) are operations of the shape the web UI pushes, so
// they take new seqs and reach every device through the change feed and bootstrap.
#pragma once

#include <soci/soci.h>

#include <string>
#include <vector>

#include "core/failure.hpp"
#include "sync/push_plan.hpp"
#include "sync/push_request.hpp"

namespace tarnoveli::server::sync {

// Plans and writes a batch inside the caller's transaction; answers the plan (one result per item).
// With a storage limit (bytes, 0 = none), a batch that would take the account's stored payloads
// past it is refused whole and writes nothing; a batch that stores no more than before always
// applies, so a full account can still delete and shrink.
Result<PushPlan> apply_push(soci::session& sql, const std::string& account,
                            const std::vector<PushItem>& items, long long storage_limit);

// The server's own operations; each gets a fresh op_id.
void push_server_operations(soci::session& sql, const std::string& account,
                            std::vector<Operation> operations);

}  // namespace tarnoveli::server::sync
