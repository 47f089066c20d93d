/*
 * Runs PostgreSQL statements through libpq on the connection under a SOCI session, preparing each
 * named query once per connection. A process-wide map, keyed by session address and guarded by a
 * mutex, records which names each session has prepared. prepare_kept checks the map, prepares
 * without holding the lock, then records the name; run_kept prepares if needed, executes with text
 * parameters and copies every cell out as text. forget_kept drops a session's record, so its
 * queries are prepared again.
 */
#include "store/kept_query.hpp"

#include <soci/postgresql/soci-postgresql.h>

#include <mutex>
#include <set>
#include <unordered_map>

namespace tarnoveli::server::store {

namespace {

// What each pooled connection has prepared. A connection is used by one thread at a time; the lock
// guards the map itself.
std::mutex kept_lock;
// The sets hold views of each KeptQuery's name, not copies, so those names must outlive the
// entries.
std::unordered_map<const soci::session*, std::set<std::string_view>> kept_on;

// Frees a libpq result however the call ends.
struct OwnedResult {
  PGresult* result;
  ~OwnedResult() { PQclear(result); }
};

// A null backend or connection throws soci_error, so callers treat it as an ordinary database
// error.
PGconn* connection_of(soci::session& sql) {
  auto* backend = static_cast<soci::postgresql_session_backend*>(sql.get_backend());
  if (backend == nullptr || backend->conn_ == nullptr)
    throw soci::soci_error("not a PostgreSQL connection");
  return backend->conn_;
}

void check(PGconn* conn, const OwnedResult& answer, ExecStatusType wanted) {
  if (answer.result == nullptr || PQresultStatus(answer.result) != wanted)
    throw soci::soci_error(answer.result ? PQresultErrorMessage(answer.result)
                                         : PQerrorMessage(conn));
}

}  // namespace

void prepare_kept(soci::session& sql, const KeptQuery& query) {
  PGconn* conn = connection_of(sql);
  {
    std::lock_guard<std::mutex> hold(kept_lock);
    // The lock is released before PQprepare, so one connection's round trip never blocks other
    // threads.
    if (kept_on[&sql].count(query.name) != 0) return;
  }
  const std::string name(query.name), text(query.text);
  // No types given: the database infers each placeholder's, as for the values sent later.
  OwnedResult made{PQprepare(conn, name.c_str(), text.c_str(), 0, nullptr)};
  check(conn, made, PGRES_COMMAND_OK);
  std::lock_guard<std::mutex> hold(kept_lock);
  kept_on[&sql].insert(query.name);
}

std::vector<TextRow> run_kept(soci::session& sql, const KeptQuery& query,
                              const std::vector<std::string>& values) {
  prepare_kept(sql, query);
  PGconn* conn = connection_of(sql);
  const std::string name(query.name);
  std::vector<const char*> params;
  params.reserve(values.size());
  for (const std::string& value : values) params.push_back(value.c_str());
  OwnedResult answer{PQexecPrepared(conn, name.c_str(), static_cast<int>(params.size()),
                                    params.data(), nullptr, nullptr, 0)};
  check(conn, answer, PGRES_TUPLES_OK);
  const int rows = PQntuples(answer.result), columns = PQnfields(answer.result);
  std::vector<TextRow> out(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    TextRow& row = out[static_cast<std::size_t>(r)];
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // NULL becomes nullopt, so it stays distinct from an empty string.
      if (PQgetisnull(answer.result, r, c))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(PQgetvalue(answer.result, r, c),
                                     static_cast<std::size_t>(PQgetlength(answer.result, r, c))));
    }
  }
  return out;
}

ArrayValue& ArrayValue::add(std::string_view text) {
  // text_ starts as "{", so a size above one means an element exists: add("a") then add(2) gives
  // {"a",2, which text() closes as {"a",2}.
  if (text_.size() > 1) text_ += ',';
  text_ += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') text_ += '\\';
    text_ += c;
  }
  text_ += '"';
  return *this;
}

ArrayValue& ArrayValue::add(long long number) {
  if (text_.size() > 1) text_ += ',';
  text_ += std::to_string(number);
  return *this;
}

void forget_kept(soci::session& sql) {
  std::lock_guard<std::mutex> hold(kept_lock);
  kept_on.erase(&sql);
}

}  // namespace tarnoveli::server::store
