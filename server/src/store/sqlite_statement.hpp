// SQLite statements kept prepared on each pooled connection and run through SQLite's own interface:
// the ones of nearly every request (the feed page, a push's writes) are parsed and planned once per
// connection, and their rows are read in place instead of being copied through SOCI.
#pragma once

#include <soci/soci.h>

#include <string_view>

struct sqlite3_stmt;

namespace tarnoveli::server::store {

// One run of a kept statement on a session's SQLite connection (the connection is used by one
// thread at a time); the statement is reset for its next use when this goes. Errors throw
// soci::soci_error, as a SOCI call would. `text` names the statement and must outlive the process
// (a literal); a statement runs once at a time on its connection, so one is never nested in
// itself.
class SqliteStatement {
 public:
  SqliteStatement(soci::session& sql, std::string_view text);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Values are bound in the order of the placeholders ("?"); a bound text must stay alive until
  // the statement has run.
  SqliteStatement& bind(std::string_view text);
  SqliteStatement& bind(long long number);

  // The next row, false after the last; a statement that returns no rows runs in its first call.
  bool step();
  // Columns of the current row, valid until the next step.
  std::string_view text(int column) const;
  long long number(int column) const;

 private:
  sqlite3_stmt* statement_;
  int bound_ = 0;
};

// Finalizes what the session's connection keeps, so it can be closed.
void forget_sqlite_statements(soci::session& sql);

}  // namespace tarnoveli::server::store
