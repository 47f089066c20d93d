/*
 * Keeps one prepared statement for each SQL text on each SQLite connection, in a process-wide map
 * guarded by a mutex, and runs it through SQLite's C interface. A SqliteStatement looks up or
 * prepares its statement when built, binds values to successive placeholders, and steps through
 * rows whose columns are read in place. It resets the statement when it goes.
 * forget_sqlite_statements must run before a connection is closed, finalizing everything kept for
 * it.
 */
#include "store/sqlite_statement.hpp"

#include <soci/sqlite3/soci-sqlite3.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnoveli::server::store {

namespace {

using sqlite_api::sqlite3;

// The prepared statements of each connection, by their text. The lock guards the maps only; a
// statement is used by the one thread that holds its connection.
std::mutex kept_lock;
std::unordered_map<sqlite3*, std::unordered_map<std::string_view, sqlite_api::sqlite3_stmt*>>
    kept_on;

// Null for a session with no backend or a backend that is not SQLite, so callers can tell;
// connection_of turns that into an error instead.
sqlite3* open_connection(soci::session& sql) {
  if (sql.get_backend() == nullptr || sql.get_backend_name() != "sqlite3") return nullptr;
  return static_cast<soci::sqlite3_session_backend*>(sql.get_backend())->conn_;
}

sqlite3* connection_of(soci::session& sql) {
  sqlite3* db = open_connection(sql);
  if (db == nullptr) throw soci::soci_error("not an SQLite connection");
  return db;
}

[[noreturn]] void fail(sqlite3* db) { throw soci::soci_error(sqlite_api::sqlite3_errmsg(db)); }

// Returns the kept statement, or prepares one and records it. The lock is dropped while preparing
// so that lookups on other connections do not wait for the parse; as a connection is used by one
// thread at a time, no other thread prepares for this one meanwhile.
sqlite_api::sqlite3_stmt* kept(sqlite3* db, std::string_view text) {
  {
    std::lock_guard<std::mutex> hold(kept_lock);
    auto& statements = kept_on[db];
    if (auto found = statements.find(text); found != statements.end()) return found->second;
  }
  sqlite_api::sqlite3_stmt* made = nullptr;
  if (sqlite_api::sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()),
                                     SQLITE_PREPARE_PERSISTENT, &made, nullptr) != SQLITE_OK)
    fail(db);
  std::lock_guard<std::mutex> hold(kept_lock);
  kept_on[db][text] = made;
  return made;
}

}  // namespace

SqliteStatement::SqliteStatement(soci::session& sql, std::string_view text)
    : statement_(kept(connection_of(sql), text)) {}

// Resetting and clearing the bindings leave the kept statement ready for the next SqliteStatement
// on this connection, whatever row it stopped at.
SqliteStatement::~SqliteStatement() {
  sqlite_api::sqlite3_reset(statement_);
  sqlite_api::sqlite3_clear_bindings(statement_);
}

SqliteStatement& SqliteStatement::bind(std::string_view text) {
  // bound_ starts at 0 and SQLite counts placeholders from 1, so the first bind fills the first
  // "?"; SQLITE_STATIC makes SQLite point at the caller's bytes without copying them.
  if (sqlite_api::sqlite3_bind_text(statement_, ++bound_, text.data(),
                                    static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK)
    fail(sqlite_api::sqlite3_db_handle(statement_));
  return *this;
}

SqliteStatement& SqliteStatement::bind(long long number) {
  if (sqlite_api::sqlite3_bind_int64(statement_, ++bound_, number) != SQLITE_OK)
    fail(sqlite_api::sqlite3_db_handle(statement_));
  return *this;
}

bool SqliteStatement::step() {
  const int result = sqlite_api::sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  fail(sqlite_api::sqlite3_db_handle(statement_));
}

// The text is fetched before its byte count so that the size matches the form SQLite converted it
// to. A NULL column gives a null pointer and reads as an empty view.
std::string_view SqliteStatement::text(int column) const {
  const auto* start =
      reinterpret_cast<const char*>(sqlite_api::sqlite3_column_text(statement_, column));
  const int size = sqlite_api::sqlite3_column_bytes(statement_, column);
  return start == nullptr ? std::string_view()
                          : std::string_view(start, static_cast<std::size_t>(size));
}

long long SqliteStatement::number(int column) const {
  // A NULL column reads as 0.
  return sqlite_api::sqlite3_column_int64(statement_, column);
}

// Does nothing on a non-SQLite session or on a connection that kept nothing. Otherwise it
// finalizes each kept statement under the lock and drops the connection's map, since SQLite will
// not close a connection that still has unfinalized statements.
void forget_sqlite_statements(soci::session& sql) {
  sqlite3* db = open_connection(sql);
  if (db == nullptr) return;
  std::lock_guard<std::mutex> hold(kept_lock);
  auto found = kept_on.find(db);
  if (found == kept_on.end()) return;
  for (auto& [text, statement] : found->second) sqlite_api::sqlite3_finalize(statement);
  kept_on.erase(found);
}

}  // namespace tarnoveli::server::store
