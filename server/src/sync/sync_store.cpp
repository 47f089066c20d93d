#include "sync/sync_store.hpp"

#include <deque>

#include "core/failure.hpp"
#include "store/kept_query.hpp"
#include "store/sqlite_statement.hpp"

namespace tarnoveli::server::sync {

namespace {

// A statement whose number of bound values is known only at run time (IN lists).
// The bound values live in deques, so the references SOCI keeps stay valid while more are added.
class BoundQuery {
 public:
  explicit BoundQuery(soci::session& sql)
      : statement_(sql), postgres_(sql.get_backend_name() == "postgresql") {}

  // Values are bound by position, so placeholders must appear in the SQL text in the order they
  // were made. SQLite gets "?": it would search its list of names for every named one. PostgreSQL
  // gets
  // ":pN", which SOCI turns into $N and can name in its error messages.
  std::string text(std::string value) {
    texts_.push_back(std::move(value));
    statement_.exchange(soci::use(texts_.back()));
    return placeholder();
  }
  std::string number(long long value) {
    numbers_.push_back(value);
    statement_.exchange(soci::use(numbers_.back()));
    return placeholder();
  }
  template <class T>
  void into(T& target) {
    statement_.exchange(soci::into(target));
    reads_rows_ = true;
  }
  // Prepared once per call: the text changes with the batch, so a named prepared statement gains
  // nothing.
  void run(const std::string& query) {
    statement_.alloc();
    statement_.prepare(query, soci::details::st_one_time_query);
    statement_.define_and_bind();
    // A query that reads rows runs here and fetches with fetch(); SQLite runs any other statement
    // only when execute is asked to exchange data.
    statement_.execute(!reads_rows_);
  }
  bool fetch() { return statement_.fetch(); }

 private:
  std::string placeholder() {
    return postgres_ ? ":p" + std::to_string(++count_) : std::string("?");
  }

  soci::statement statement_;
  bool postgres_;
  bool reads_rows_ = false;
  std::deque<std::string> texts_;
  std::deque<long long> numbers_;
  int count_ = 0;
};

template <class Item, class F>
std::string joined(const Item& items, F&& each) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += each(item);
  }
  return out;
}

// Fetched in chunks into column vectors: far fewer calls through SOCI than one row at a time.
std::vector<FeedRow> read_rows(BoundQuery& query, const std::string& text) {
  constexpr std::size_t chunk = 256;
  std::vector<std::string> types(chunk), ids(chunk), actions(chunk), payloads(chunk);
  std::vector<long long> seqs(chunk);
  query.into(types);
  query.into(ids);
  query.into(actions);
  query.into(payloads);
  query.into(seqs);
  query.run(text);
  std::vector<FeedRow> rows;
  while (query.fetch()) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      rows.push_back(FeedRow{std::move(types[i]), std::move(ids[i]), std::move(actions[i]),
                             std::move(payloads[i]), seqs[i]});
    }
    // SOCI shrinks the vectors to what it fetched; the next chunk needs the full size again.
    for (auto* column : {&types, &ids, &actions, &payloads}) column->resize(chunk);
    seqs.resize(chunk);
  }
  return rows;
}

bool on_sqlite(soci::session& sql) { return sql.get_backend_name() == "sqlite3"; }

// Nearly every pull runs these: both databases keep them prepared on each connection.
// PostgreSQL's client takes the whole answer at once: the rows past the bytes are left in the
// database ($4: the payload bytes before a row that the page still takes). The length of a stored
// payload is read without unpacking it.
constexpr store::KeptQuery feed_page{
    "feed_page",
    "SELECT entity_type, entity_id, action, payload, server_seq FROM (SELECT entity_type, "
    "entity_id, action, payload, server_seq, sum(octet_length(payload)) OVER (ORDER BY server_seq) "
    "- octet_length(payload) AS before FROM (SELECT entity_type, entity_id, action, payload, "
    "server_seq FROM sync_rows WHERE account_id = $1 AND server_seq > $2 ORDER BY server_seq "
    "LIMIT $3) page) counted WHERE before < $4 ORDER BY server_seq"};
// SQLite hands the rows one at a time, and the reader stops at the bytes.
constexpr const char* sqlite_feed_page =
    "SELECT entity_type, entity_id, action, payload, server_seq FROM sync_rows "
    "WHERE account_id = $1 AND server_seq > $2 ORDER BY server_seq LIMIT $3";
constexpr store::KeptQuery account_head{"account_head",
                                        "SELECT last_seq FROM sync_accounts WHERE account_id = $1"};

// A push on PostgreSQL: its state read under the account's lock, then its writes.
constexpr store::KeptQuery state_query{
    "push_state", "SELECT * FROM sync_push_state($1, CAST($2 AS text[]), CAST($3 AS text[]))"};
// The rows, the results and the counters in one statement, every batch as arrays: its text never
// changes, so it is prepared once on each connection (a list of placeholders per value was
// planned again for every push, which took longer than writing).
constexpr store::KeptQuery write_query{
    "push_write",
    "WITH rows_written AS (INSERT INTO sync_rows (account_id, entity_id, entity_type, action, "
    "payload, server_seq, deleted) SELECT $1, w.entity_id, w.entity_type, w.action, w.payload, "
    "w.server_seq, w.deleted FROM unnest(CAST($2 AS text[]), CAST($3 AS text[]), "
    "CAST($4 AS text[]), CAST($5 AS text[]), CAST($6 AS bigint[]), CAST($7 AS int[])) "
    "AS w (entity_id, entity_type, action, payload, server_seq, deleted) "
    "ON CONFLICT (account_id, entity_id, entity_type) DO UPDATE SET action = excluded.action, "
    "payload = excluded.payload, server_seq = excluded.server_seq, deleted = excluded.deleted), "
    "results_written AS (INSERT INTO sync_ops (account_id, op_id, fingerprint, result) "
    "SELECT $1, r.op_id, r.fingerprint, r.result FROM unnest(CAST($8 AS text[]), "
    "CAST($9 AS text[]), CAST($10 AS text[])) AS r (op_id, fingerprint, result) "
    "ON CONFLICT (account_id, op_id) DO UPDATE SET fingerprint = excluded.fingerprint, "
    "result = excluded.result, created_at = excluded.created_at) "
    "UPDATE sync_accounts SET last_seq = $11, stored_bytes = $12 WHERE account_id = $1 "
    "RETURNING last_seq"};

// SQLite writes one push with statements it keeps prepared, a row at a time: an in-process call
// each, where PostgreSQL gets the batch in one round trip.
std::map<RowKey, RowState> load_rows_kept(soci::session& sql, const std::string& account,
                                          const std::set<std::string>& entity_ids) {
  std::map<RowKey, RowState> rows;
  for (const std::string& id : entity_ids) {
    store::SqliteStatement query(sql,
                                 "SELECT entity_type, server_seq, deleted, "
                                 "length(CAST(payload AS BLOB)) FROM sync_rows "
                                 "WHERE account_id = ? AND entity_id = ?");
    query.bind(account).bind(id);
    while (query.step()) {
      rows[{std::string(query.text(0)), id}] =
          RowState{query.number(1), query.number(2) != 0, query.number(3), {}};
    }
  }
  return rows;
}

std::map<std::string, StoredResult> load_results_kept(soci::session& sql,
                                                      const std::string& account,
                                                      const std::set<std::string>& op_ids) {
  std::map<std::string, StoredResult> results;
  for (const std::string& op_id : op_ids) {
    store::SqliteStatement query(
        sql, "SELECT fingerprint, result FROM sync_ops WHERE account_id = ? AND op_id = ?");
    query.bind(account).bind(op_id);
    if (query.step())
      results[op_id] = StoredResult{std::string(query.text(0)), std::string(query.text(1))};
  }
  return results;
}

void write_plan_kept(soci::session& sql, const std::string& account, const PushPlan& plan,
                     long long stored_bytes) {
  for (const auto& [key, write] : plan.row_writes) {
    store::SqliteStatement row(
        sql,
        "INSERT INTO sync_rows (account_id, entity_id, entity_type, action, payload, server_seq, "
        "deleted) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, entity_id, entity_type) "
        "DO UPDATE SET action = excluded.action, payload = excluded.payload, "
        "server_seq = excluded.server_seq, deleted = excluded.deleted");
    row.bind(account).bind(key.second).bind(key.first).bind(action_name(write.action));
    row.bind(write.payload).bind(write.server_seq).bind(write.action == Action::remove ? 1LL : 0LL);
    row.step();
  }
  for (const auto& [op_id, stored] : plan.result_writes) {
    store::SqliteStatement result(
        sql,
        "INSERT INTO sync_ops (account_id, op_id, fingerprint, result) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (account_id, op_id) DO UPDATE SET fingerprint = excluded.fingerprint, "
        "result = excluded.result, created_at = excluded.created_at");
    result.bind(account).bind(op_id).bind(stored.fingerprint).bind(stored.result);
    result.step();
  }
  store::SqliteStatement counters(
      sql, "UPDATE sync_accounts SET last_seq = ?, stored_bytes = ? WHERE account_id = ?");
  counters.bind(plan.last_seq).bind(stored_bytes).bind(account);
  counters.step();
}

}  // namespace

std::vector<store::KeptQuery> kept_queries() {
  return {feed_page, account_head, state_query, write_query};
}

AccountCounters lock_account(soci::session& sql, const std::string& account) {
  static constexpr std::string_view take =
      "INSERT INTO sync_accounts (account_id, last_seq) VALUES (:a, 0) "
      "ON CONFLICT (account_id) DO UPDATE SET last_seq = sync_accounts.last_seq RETURNING "
      "last_seq, stored_bytes";
  AccountCounters counters;
  if (on_sqlite(sql)) {
    store::SqliteStatement query(sql, take);
    query.bind(account);
    if (query.step()) counters = AccountCounters{query.number(0), query.number(1)};
    return counters;
  }
  sql << std::string(take), soci::use(account), soci::into(counters.last_seq),
      soci::into(counters.stored_bytes);
  return counters;
}

void load_preference_payloads(soci::session& sql, const std::string& account,
                              std::map<RowKey, RowState>& rows) {
  for (auto& [key, row] : rows) {
    if (key.first != "user_pref" || row.deleted) continue;
    std::string payload;
    sql << "SELECT payload FROM sync_rows WHERE account_id = :a AND entity_type = 'user_pref' "
           "AND entity_id = :e",
        soci::use(account), soci::use(key.second), soci::into(payload);
    row.payload = std::move(payload);
  }
}

PushState lock_and_load_push_state(soci::session& sql, const std::string& account,
                                   const std::set<std::string>& entity_ids,
                                   const std::set<std::string>& op_ids) {
  if (on_sqlite(sql)) {
    AccountCounters counters = lock_account(sql, account);
    return {counters, load_rows_kept(sql, account, entity_ids),
            load_results_kept(sql, account, op_ids)};
  }
  store::ArrayValue ids, ops;
  for (const std::string& id : entity_ids) ids.add(id);
  for (const std::string& op_id : op_ids) ops.add(op_id);
  PushState state;
  for (store::TextRow& row : store::run_kept(sql, state_query, {account, ids.text(), ops.text()})) {
    const int kind = std::stoi(*row[0]);
    if (kind == 2)
      state.counters = AccountCounters{std::stoll(*row[3]), std::stoll(*row[5])};
    else if (kind == 0)
      state.rows[{std::move(*row[1]), std::move(*row[2])}] =
          RowState{std::stoll(*row[3]), *row[4] != "0", std::stoll(*row[5]), {}};
    else
      state.results[std::move(*row[2])] = StoredResult{std::move(*row[6]), std::move(*row[7])};
  }
  return state;
}

void write_plan(soci::session& sql, const std::string& account, const PushPlan& plan,
                long long stored_bytes) {
  if (on_sqlite(sql)) return write_plan_kept(sql, account, plan, stored_bytes);
  store::ArrayValue ids, types, actions, payloads, seqs, deleted, op_ids, prints, results;
  for (const auto& [key, write] : plan.row_writes) {
    ids.add(key.second);
    types.add(key.first);
    actions.add(action_name(write.action));
    payloads.add(write.payload);
    seqs.add(write.server_seq);
    deleted.add(write.action == Action::remove ? 1LL : 0LL);
  }
  for (const auto& [op_id, stored] : plan.result_writes) {
    op_ids.add(op_id);
    prints.add(stored.fingerprint);
    results.add(stored.result);
  }
  store::run_kept(sql, write_query,
                  {account, ids.text(), types.text(), actions.text(), payloads.text(), seqs.text(),
                   deleted.text(), op_ids.text(), prints.text(), results.text(),
                   std::to_string(plan.last_seq), std::to_string(stored_bytes)});
}

void each_feed_row(soci::session& sql, const std::string& account, long long cursor,
                   long long limit, std::size_t bytes,
                   const std::function<void(const FeedRowView&)>& each) {
  if (!on_sqlite(sql)) {
    for (const store::TextRow& row : store::run_kept(
             sql, feed_page,
             {account, std::to_string(cursor), std::to_string(limit), std::to_string(bytes)})) {
      each(FeedRowView{*row[0], *row[1], *row[2], *row[3], std::stoll(*row[4])});
    }
    return;
  }
  store::SqliteStatement query(sql, sqlite_feed_page);
  query.bind(account).bind(cursor).bind(limit);
  std::size_t before = 0;
  while (before < bytes && query.step()) {
    const FeedRowView row{query.text(0), query.text(1), query.text(2), query.text(3),
                          query.number(4)};
    before += row.payload.size();
    each(row);
  }
}

std::vector<FeedRow> live_page(soci::session& sql, const std::string& account,
                               const std::string& entity_type, long long after, long long limit) {
  BoundQuery query(sql);
  const std::string owner = query.text(account);
  const std::string type = query.text(entity_type);
  const std::string seq = query.number(after);
  const std::string count = query.number(limit);
  return read_rows(query,
                   "SELECT entity_type, entity_id, action, payload, server_seq FROM sync_rows "
                   "WHERE account_id = " +
                       owner + " AND entity_type = " + type + " AND deleted = 0 AND server_seq > " +
                       seq + " ORDER BY server_seq LIMIT " + count);
}

std::vector<FeedRow> live_rows(soci::session& sql, const std::string& account) {
  BoundQuery query(sql);
  const std::string owner = query.text(account);
  return read_rows(query,
                   "SELECT entity_type, entity_id, action, payload, server_seq FROM sync_rows "
                   "WHERE account_id = " +
                       owner + " AND deleted = 0 ORDER BY server_seq");
}

std::vector<FeedRow> live_rows_of(soci::session& sql, const std::string& account,
                                  const std::vector<std::string>& entity_types) {
  if (entity_types.empty()) return {};
  BoundQuery query(sql);
  const std::string owner = query.text(account);
  const std::string types =
      joined(entity_types, [&](const std::string& type) { return query.text(type); });
  return read_rows(query,
                   "SELECT entity_type, entity_id, action, payload, server_seq FROM sync_rows "
                   "WHERE account_id = " +
                       owner + " AND deleted = 0 AND entity_type IN (" + types +
                       ") ORDER BY server_seq");
}

namespace {

// The key of the index sync_rows_by_reference, spelled as the index spells it: the id a lesson or
// completion names when its payload holds it as a string, else null. PostgreSQL keys by the id's
// JSON text, which the server's own dump of a payload and of the asked ids write alike, and keys
// no payload that holds a \u0000, which it cannot read.
constexpr const char* sqlite_reference =
    "(CASE WHEN entity_type = 'lesson' AND json_type(payload, '$.week_plan_id') = 'text' "
    "THEN json_extract(payload, '$.week_plan_id') "
    "WHEN entity_type = 'lesson_completion' AND json_type(payload, '$.lesson_id') = 'text' "
    "THEN json_extract(payload, '$.lesson_id') END)";
constexpr const char* postgres_reference =
    "(CASE WHEN strpos(payload, '\\u0000') > 0 THEN NULL "
    "WHEN entity_type = 'lesson' AND json_typeof(payload::json -> 'week_plan_id') = 'string' "
    "THEN (payload::json -> 'week_plan_id')::text "
    "WHEN entity_type = 'lesson_completion' AND json_typeof(payload::json -> 'lesson_id') = "
    "'string' THEN (payload::json -> 'lesson_id')::text END)";

// The rows naming one of the ids, and those whose key is null: a number names the row whose id is
// its text, as the family rules read it.
std::string referencing_query(bool postgres) {
  const std::string reference = postgres ? postgres_reference : sqlite_reference;
  // PostgreSQL searches its index for the values of a bound array, not for those of a subquery.
  const std::string named =
      postgres ? " = ANY (CAST(:ids AS text[]))" : " IN (SELECT value FROM json_each(:ids))";
  auto select = [&](const std::string& half) {
    // SQLite would rather walk the store's index in seq order and test every row.
    return "SELECT entity_type, entity_id, action, payload, server_seq FROM sync_rows" +
           std::string(postgres ? "" : " INDEXED BY sync_rows_by_reference") +
           " WHERE account_id = :account" + half + " AND entity_type = :type" + half +
           " AND deleted = 0 AND " + reference;
  };
  return select("1") + named + " UNION ALL " + select("2") + " IS NULL ORDER BY server_seq";
}

// A text[] literal of the ids' JSON texts, the form PostgreSQL's key has.
std::string referenced_ids_array(const std::set<std::string>& ids) {
  std::string out = "{";
  for (const std::string& id : ids) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : Json(id).dump()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

void each_row_referencing(soci::session& sql, const std::string& account,
                          const std::string& entity_type, const std::set<std::string>& ids,
                          const std::function<void(const FeedRow&)>& each) {
  if (ids.empty()) return;
  const bool postgres = sql.get_backend_name() == "postgresql";
  const std::string key_list = postgres ? referenced_ids_array(ids) : Json(ids).dump();
  FeedRow row;
  soci::statement query =
      (sql.prepare << referencing_query(postgres), soci::into(row.entity_type),
       soci::into(row.entity_id), soci::into(row.action), soci::into(row.payload),
       soci::into(row.server_seq), soci::use(account), soci::use(entity_type), soci::use(key_list),
       soci::use(account), soci::use(entity_type));
  query.execute();
  while (query.fetch()) each(row);
}

std::vector<FeedRow> live_rows_referencing(soci::session& sql, const std::string& account,
                                           const std::string& entity_type,
                                           const std::set<std::string>& ids) {
  std::vector<FeedRow> out;
  each_row_referencing(sql, account, entity_type, ids,
                       [&](const FeedRow& row) { out.push_back(row); });
  return out;
}

long long account_cursor(soci::session& sql, const std::string& account) {
  if (!on_sqlite(sql)) {
    const auto rows = store::run_kept(sql, account_head, {account});
    return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
  }
  store::SqliteStatement query(sql, "SELECT last_seq FROM sync_accounts WHERE account_id = ?");
  query.bind(account);
  return query.step() ? query.number(0) : 0;
}

std::map<std::string, long long> latest_seq_by_type(soci::session& sql,
                                                    const std::string& account) {
  std::map<std::string, long long> latest;
  BoundQuery query(sql);
  std::string type;
  long long seq = 0;
  query.into(type);
  query.into(seq);
  const std::string owner = query.text(account);
  query.run("SELECT entity_type, MAX(server_seq) FROM sync_rows WHERE account_id = " + owner +
            " GROUP BY entity_type");
  while (query.fetch()) latest[type] = seq;
  return latest;
}

void record_cloud_master(soci::session& sql, const std::string& account,
                         const std::string& device_id, long long at_ms) {
  sql << "INSERT INTO sync_accounts (account_id, last_seq, cloud_master_device, cloud_master_at) "
         "VALUES (:a, 0, :d, :t) ON CONFLICT (account_id) DO UPDATE SET "
         "cloud_master_device = excluded.cloud_master_device, cloud_master_at = "
         "excluded.cloud_master_at",
      soci::use(account), soci::use(device_id), soci::use(at_ms);
}

long long delete_results_before(soci::session& sql, long long cutoff_ms, long long most) {
  soci::statement deletion =
      (sql.prepare << "DELETE FROM sync_ops WHERE (account_id, op_id) IN (SELECT account_id, op_id "
                      "FROM sync_ops WHERE created_at < :cutoff LIMIT :most)",
       soci::use(cutoff_ms), soci::use(most));
  deletion.execute(true);
  return deletion.get_affected_rows();
}

}  // namespace tarnoveli::server::sync
