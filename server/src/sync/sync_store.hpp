// The sync tables: rows keyed by (account, entity_type, entity_id) with their feed seq, the
// account's seq counter, and the stored result of each accepted operation for as long as it is
// kept. Storage only: it knows no HTTP and no envelope. Every function runs on a session the caller
// holds, inside the caller's transaction.
#pragma once

#include <soci/soci.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/kept_query.hpp"
#include "sync/push_plan.hpp"

namespace tarnoveli::server::sync {

struct AccountCounters {
  long long last_seq = 0;
  long long stored_bytes = 0;  // the payload bytes of the account's rows, tombstones included
};

// The queries this store keeps prepared on each PostgreSQL connection.
std::vector<store::KeptQuery> kept_queries();

// Takes the account's seq counter for the rest of the transaction and answers it with the bytes
// the account stores. On PostgreSQL the row lock makes pushes of one account commit in seq order,
// so a reader's cursor never passes a seq that commits later.
AccountCounters lock_account(soci::session& sql, const std::string& account);

// What a push is decided on: the account's counters, the rows its entity ids name and the stored
// results of its op ids.
struct PushState {
  AccountCounters counters;
  std::map<RowKey, RowState> rows;
  std::map<std::string, StoredResult> results;
};

// The stored payloads of the live preference rows among `rows`, which a push merges into.
void load_preference_payloads(soci::session& sql, const std::string& account,
                              std::map<RowKey, RowState>& rows);

// Takes the account's lock as lock_account does, then reads the state; one round trip on
// PostgreSQL.
PushState lock_and_load_push_state(soci::session& sql, const std::string& account,
                                   const std::set<std::string>& entity_ids,
                                   const std::set<std::string>& op_ids);

// Writes the plan's rows, stored results, the account's new seq and the bytes it now stores; one
// statement kept prepared on PostgreSQL.
void write_plan(soci::session& sql, const std::string& account, const PushPlan& plan,
                long long stored_bytes);

struct FeedRow {
  std::string entity_type;
  std::string entity_id;
  std::string action;
  std::string payload;  // JSON text as sent
  long long server_seq = 0;
};

// A feed row as the database holds it; its texts are valid only while it is looked at.
struct FeedRowView {
  std::string_view entity_type, entity_id, action, payload;
  long long server_seq = 0;
};

// Calls each(row) for the rows with server_seq > cursor in ascending order, at most `limit`, as
// they are read, while the payloads before the row come to fewer than `bytes`.
void each_feed_row(soci::session& sql, const std::string& account, long long cursor,
                   long long limit, std::size_t bytes,
                   const std::function<void(const FeedRowView&)>& each);

// At most `limit` live rows of one store with server_seq > after, in seq order: a large account is
// read a page at a time.
std::vector<FeedRow> live_page(soci::session& sql, const std::string& account,
                               const std::string& entity_type, long long after, long long limit);

// Every live row, in seq order.
std::vector<FeedRow> live_rows(soci::session& sql, const std::string& account);

// Every live row of the given stores, in seq order.
std::vector<FeedRow> live_rows_of(soci::session& sql, const std::string& account,
                                  const std::vector<std::string>& entity_types);

// Calls each(row) for the live lessons or completions (`entity_type`) that may name one of `ids` by
// their plan or lesson, in seq order, as they are read: those whose reference is no text too (a
// number names the row whose id is its text, as the family rules read it). One row is held at a
// time on SQLite; PostgreSQL's client holds the answer.
void each_row_referencing(soci::session& sql, const std::string& account,
                          const std::string& entity_type, const std::set<std::string>& ids,
                          const std::function<void(const FeedRow&)>& each);
std::vector<FeedRow> live_rows_referencing(soci::session& sql, const std::string& account,
                                           const std::string& entity_type,
                                           const std::set<std::string>& ids);

// The account's latest seq, 0 before its first change.
long long account_cursor(soci::session& sql, const std::string& account);

// The latest seq of each store that has rows.
std::map<std::string, long long> latest_seq_by_type(soci::session& sql, const std::string& account);

void record_cloud_master(soci::session& sql, const std::string& account,
                         const std::string& device_id, long long at_ms);

// Deletes at most `most` stored push answers written before `cutoff_ms`; answers how many.
long long delete_results_before(soci::session& sql, long long cutoff_ms, long long most);

}  // namespace tarnoveli::server::sync
