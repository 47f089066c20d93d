#include "store/database.hpp"

#include <poll.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <mutex>
#include <regex>

#include "core/report.hpp"
#include "store/kept_query.hpp"
#include "store/migrations.hpp"
#include "store/sqlite_statement.hpp"
#include "store/wal_checkpointer.hpp"

namespace tarnoveli::server::store {

namespace {

constexpr int sqlite_busy_timeout_ms = 10000;
constexpr long long migration_lock_key =
    7310420251;  // any constant; names the migration lock on PostgreSQL

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// SOCI's sqlite3 connect string quotes a value that holds blanks.
std::string sqlite_connect_string(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return "db=\"" + quoted + "\" timeout=" + std::to_string(sqlite_busy_timeout_ms / 1000);
}

// Each pooled connection is used by one thread at a time, so SQLite's per-call connection mutex and
// its process-wide memory statistics (a lock taken on every allocation) only make the threads
// queue. Settable only before SQLite's first use in the process.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite_api::sqlite3_config(
        SQLITE_CONFIG_MULTITHREAD);  // SOCI's header declares SQLite in sqlite_api
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

// Whether the database closed a connection that sat idle in the pool. Nothing is ever due on an
// idle connection, so anything to read (the server's farewell, the end of the stream) means it is
// gone; a closed socket is seen at once, without a round trip.
bool dropped_while_idle(soci::session& sql) {  // on a PostgreSQL session
  auto* backend = static_cast<soci::postgresql_session_backend*>(sql.get_backend());
  if (backend == nullptr || backend->conn_ == nullptr) return true;
  PGconn* conn = backend->conn_;
  if (PQstatus(conn) != CONNECTION_OK) return true;
  pollfd idle{PQsocket(conn), POLLIN, 0};
  return ::poll(&idle, 1, 0) != 0;
}

}  // namespace

Database::Database(Dialect dialect, std::size_t pool_size)
    : dialect_(dialect),
      pool_size_(pool_size),
      pool_(std::make_unique<soci::connection_pool>(pool_size)) {}

Database::~Database() {
  sqlite_writer_.reset();
  checkpointer_.reset();
  // SQLite closes no connection that still has prepared statements. What a PostgreSQL connection
  // kept prepared goes with it: a pool opened later in the process may have its sessions where
  // these were.
  for (std::size_t i = 0; i < pool_size_; ++i) {
    if (dialect_ == Dialect::sqlite)
      forget_sqlite_statements(pool_->at(i));
    else
      forget_kept(pool_->at(i));
  }
}

Result<std::unique_ptr<Database>> Database::open(const std::string& url, std::size_t pool_size) {
  if (pool_size == 0) pool_size = 1;
  bool postgres = starts_with(url, "postgresql://") || starts_with(url, "postgres://");
  std::unique_ptr<Database> db(
      new Database(postgres ? Dialect::postgres : Dialect::sqlite, pool_size));
  try {
    if (postgres) {
      std::string rest = url.substr(url.find("://") + 3);
      // "host=... dbname=..." is libpq's keyword form; anything else is a URI that libpq reads
      // whole.
      bool keywords = std::regex_search(rest, std::regex("^\\s*[a-z_]+\\s*="));
      std::string conninfo = keywords ? rest : url;
      for (std::size_t i = 0; i < pool_size; ++i) {
        db->pool_->at(i).open(soci::postgresql, conninfo);
        db->pool_->at(i) << "SET client_min_messages TO WARNING";
      }
    } else {
      configure_sqlite_once();
      std::string connect;
      if (starts_with(url, "sqlite3://"))
        connect = url.substr(10);
      else if (starts_with(url, "sqlite://"))
        connect = sqlite_connect_string(url.substr(9));
      else
        connect = sqlite_connect_string(url);
      auto open_sqlite = [&](soci::session& sql) {
        sql.open(soci::sqlite3, connect);
        if (!db->checkpointer_) sql << "PRAGMA journal_mode=WAL";
        sql << "PRAGMA busy_timeout=" + std::to_string(sqlite_busy_timeout_ms);
        // In WAL mode a commit is written to the log before it returns: a killed process loses
        // nothing acknowledged (only a power cut may lose the last commits).
        sql << "PRAGMA synchronous=NORMAL";
        if (!db->checkpointer_) db->checkpointer_ = std::make_unique<WalCheckpointer>(connect);
        db->checkpointer_->watch(sql);
      };
      for (std::size_t i = 0; i < pool_size; ++i) open_sqlite(db->pool_->at(i));
      auto writer = std::make_unique<soci::session>();
      open_sqlite(*writer);
      db->sqlite_writer_ = std::make_unique<SqliteWriter>(std::move(writer));
    }
  } catch (const soci::soci_error& error) {
    return Failure::unavailable(std::string("cannot open the database: ") + error.what());
  }
  return db;
}

void Database::begin(soci::session& sql, TxKind kind) {
  if (dialect_ == Dialect::sqlite) {
    sql << (kind == TxKind::write ? "BEGIN IMMEDIATE" : "BEGIN");
  } else {
    sql << (kind == TxKind::write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }
}

Result<std::unique_ptr<Database::HeldSnapshot>> Database::hold_snapshot() {
  auto held = std::make_unique<HeldSnapshot>(*this);
  if (!held->lease_.held()) return busy();
  try {
    make_ready(held->lease_.session());
    begin(held->lease_.session(), TxKind::snapshot);
  } catch (const soci::soci_error& error) {
    heal(held->lease_.session());
    return fault(error);
  }
  return held;
}

void Database::rollback_quietly(soci::session& sql) {
  if (sql.get_backend() == nullptr) return;  // a reconnect failed: nothing is open
  try {
    sql << "ROLLBACK";
  } catch (const soci::soci_error&) {
    // the connection is gone; the database rolls back on its own
  }
}

void Database::make_ready(soci::session& sql) {
  if (dialect_ == Dialect::postgres && dropped_while_idle(sql)) reconnect(sql);
}

void Database::reconnect(soci::session& sql) {
  forget_kept(sql);
  sql.reconnect();
  sql << "SET client_min_messages TO WARNING";
}

void Database::heal(soci::session& sql) {
  if (dialect_ != Dialect::postgres || (sql.get_backend() != nullptr && sql.is_connected())) return;
  try {
    reconnect(sql);
  } catch (const soci::soci_error& error) {
    // still down; the next fault on this connection tries again
    report("database reconnect", error.what());
  }
}

Failure Database::busy() { return Failure::unavailable("服务器繁忙，请稍后再试"); }

Failure Database::fault(const std::exception& error) {
  report("database", error.what());
  return Failure::unavailable("服务暂时不可用，请稍后再试");
}

Status Database::prepare_everywhere(const std::vector<KeptQuery>& queries) {
  if (!is_postgres()) return done();  // SQLite prepares in-process, at no wait
  // Every connection held at once, so that each is reached.
  std::vector<std::unique_ptr<Lease>> leases;
  try {
    for (std::size_t i = 0; i < pool_size_; ++i) {
      leases.push_back(std::make_unique<Lease>(*this));
      if (!leases.back()->held()) return busy();
      soci::session& sql = leases.back()->session();
      make_ready(sql);
      for (const KeptQuery& query : queries) prepare_kept(sql, query);
    }
  } catch (const soci::soci_error& error) {
    return Failure::unavailable(std::string("cannot prepare the queries: ") + error.what());
  }
  return done();
}

Status Database::migrate(const std::vector<Migration>& list) {
  try {
    soci::session sql(*pool_);
    // Several servers may start at once on one PostgreSQL database: one migrates, the others wait.
    if (is_postgres()) sql << "SELECT pg_advisory_lock(" + std::to_string(migration_lock_key) + ")";
    struct Unlock {
      soci::session& sql;
      bool postgres;
      ~Unlock() {
        if (!postgres) return;
        try {
          sql << "SELECT pg_advisory_unlock(" + std::to_string(migration_lock_key) + ")";
        } catch (const soci::soci_error&) {
        }
      }
    } unlock{sql, is_postgres()};

    sql << "CREATE TABLE IF NOT EXISTS schema_migrations ("
           "version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT NOT NULL)";
    int last = -1;
    for (const Migration& migration : list) {
      if (migration.version <= last) {
        return Failure::internal("migration versions must increase: " +
                                 std::to_string(migration.version));
      }
      last = migration.version;
      begin(sql, TxKind::write);
      try {
        int applied = 0;
        sql << "SELECT COUNT(*) FROM schema_migrations WHERE version = :v",
            soci::use(migration.version), soci::into(applied);
        if (applied == 0) {
          for (std::string_view statement : migration.statements) sql << std::string(statement);
          for (std::string_view statement :
               is_postgres() ? migration.postgres_only : migration.sqlite_only) {
            sql << std::string(statement);
          }
          long long now = static_cast<long long>(std::time(nullptr));
          std::string name(migration.name);
          sql << "INSERT INTO schema_migrations (version, name, applied_at) VALUES (:v, :n, :t)",
              soci::use(migration.version), soci::use(name), soci::use(now);
        }
        sql << "COMMIT";
      } catch (...) {
        rollback_quietly(sql);
        throw;
      }
    }
  } catch (const soci::soci_error& error) {
    return Failure::unavailable(std::string("migration failed: ") + error.what());
  }
  return done();
}

}  // namespace tarnoveli::server::store
