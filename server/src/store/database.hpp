// The database: a pool of SOCI sessions over SQLite (one file, WAL) or PostgreSQL, with transaction
// helpers. Database faults stay inside this module: the helpers answer them as an `unavailable`
// Failure.
#pragma once

#include <soci/soci.h>

#include <cstddef>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "store/kept_query.hpp"
#include "store/sqlite_writer.hpp"

namespace tarnoveli::server::store {

struct Migration;
class WalCheckpointer;

enum class Dialect { sqlite, postgres };

class Database {
 public:
  // `url`: "postgresql://host=... dbname=..." (libpq keywords) or "postgresql://user@host:port/db"
  // (a libpq URI) selects PostgreSQL; "sqlite://PATH", "sqlite3://db=PATH" or a plain file path
  // selects SQLite.
  static Result<std::unique_ptr<Database>> open(const std::string& url, std::size_t pool_size);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Dialect dialect() const { return dialect_; }
  bool is_postgres() const { return dialect_ == Dialect::postgres; }

  // Runs fn(session) on a pooled session outside any explicit transaction.
  // fn answers a Result<T>; a database error becomes an `unavailable` Failure.
  template <class F>
  auto with_session(F&& fn) -> std::invoke_result_t<F, soci::session&>;

  // As with_session, for a short read on a thread that must never wait (an I/O thread): runs fn
  // only on a connection that is free at once and needs no reconnect, and answers std::nullopt
  // when there is none or the database fails, so that the caller takes the ordinary road, which
  // waits, heals and reports. Only SQLite runs it: its readers never wait for a writer, while a
  // PostgreSQL statement waits as long as the database makes it (a table lock held by a
  // migration or an operator) and would stop every connection of that I/O thread meanwhile.
  template <class F>
  auto at_once(F&& fn) -> std::optional<std::invoke_result_t<F, soci::session&>>;

  // Runs fn(session) in one write transaction: committed when fn answers a value, rolled back when
  // it answers a Failure or the database fails. SQLite takes the write lock at the start (BEGIN
  // IMMEDIATE), so two writers never dead-end on upgrading a read lock; the writes of this process
  // run one after another on the writer's own thread and connection (fn runs there).
  template <class F>
  auto transaction(F&& fn) -> std::invoke_result_t<F, soci::session&>;

  // Runs fn(session) in one read transaction that sees a single consistent snapshot.
  template <class F>
  auto snapshot(F&& fn) -> std::invoke_result_t<F, soci::session&>;

  class HeldSnapshot;
  // A read snapshot held open across calls, for an answer read and sent piece by piece (a large
  // bootstrap); it keeps its pooled connection until it goes.
  Result<std::unique_ptr<HeldSnapshot>> hold_snapshot();

  // Before the first request: prepares the queries on every pooled PostgreSQL connection, so that
  // no early request pays the round trip that prepares its statement on a connection new to it.
  Status prepare_everywhere(const std::vector<KeptQuery>& queries);

  // Applies every migration not yet recorded in schema_migrations, each in its own transaction, in
  // order.
  Status migrate(const std::vector<Migration>& migrations);

 private:
  Database(Dialect dialect, std::size_t pool_size);

  // One pooled connection, held for one use and given back when it goes. The wait for one is
  // bounded: when every connection stays taken (a stalled database, requests piling up), a request
  // answers 503 instead of holding its worker until the others are stuck as well.
  class Lease {
   public:
    static constexpr int most_wait_ms = 5000;
    explicit Lease(Database& db, int wait_ms = most_wait_ms)
        : pool_(*db.pool_), held_(pool_.try_lease(slot_, wait_ms)) {}
    ~Lease() {
      if (held_) pool_.give_back(slot_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    bool held() const { return held_; }
    soci::session& session() { return pool_.at(slot_); }

   private:
    soci::connection_pool& pool_;
    std::size_t slot_ = 0;
    bool held_;
  };
  static Failure busy();

  enum class TxKind { write, snapshot };
  template <class F>
  auto in_transaction(TxKind kind, F&& fn) -> std::invoke_result_t<F, soci::session&>;
  template <class F>
  auto on_session(soci::session& sql, TxKind kind, F& fn)
      -> std::invoke_result_t<F, soci::session&>;
  void begin(soci::session& sql, TxKind kind);
  static void rollback_quietly(soci::session& sql);
  // Before a use: a PostgreSQL connection the database dropped while it sat in the pool (a restart)
  // is opened again, so the request runs on a live one; throws soci_error while the database is
  // still down.
  void make_ready(soci::session& sql);
  // After a fault: a connection the database dropped (a restart, a network cut) is opened again, so
  // the pool serves once the database is back instead of failing for good.
  void heal(soci::session& sql);
  void reconnect(soci::session& sql);
  static Failure fault(const std::exception& error);

  Dialect dialect_;
  std::size_t pool_size_;
  std::unique_ptr<soci::connection_pool> pool_;
  // SQLite only.
  std::unique_ptr<WalCheckpointer> checkpointer_;
  std::unique_ptr<SqliteWriter> sqlite_writer_;
};

class Database::HeldSnapshot {
 public:
  explicit HeldSnapshot(Database& db) : db_(db), lease_(db) {}
  ~HeldSnapshot() {
    if (lease_.held()) rollback_quietly(lease_.session());
  }
  HeldSnapshot(const HeldSnapshot&) = delete;
  HeldSnapshot& operator=(const HeldSnapshot&) = delete;

  // Runs fn(session) inside the snapshot; a database error becomes an `unavailable` Failure.
  template <class F>
  auto read(F&& fn) -> std::invoke_result_t<F, soci::session&> {
    try {
      return fn(lease_.session());
    } catch (const soci::soci_error& error) {
      db_.heal(lease_.session());
      return fault(error);
    }
  }

 private:
  friend class Database;
  Database& db_;
  Lease lease_;
};

template <class F>
auto Database::with_session(F&& fn) -> std::invoke_result_t<F, soci::session&> {
  Lease lease(*this);
  if (!lease.held()) return busy();
  soci::session& sql = lease.session();
  try {
    make_ready(sql);
    return fn(sql);
  } catch (const soci::soci_error& error) {
    heal(sql);
    return fault(error);
  }
}

template <class F>
auto Database::at_once(F&& fn) -> std::optional<std::invoke_result_t<F, soci::session&>> {
  if (dialect_ == Dialect::postgres) return std::nullopt;
  Lease lease(*this, 0);
  if (!lease.held()) return std::nullopt;
  try {
    return fn(lease.session());
  } catch (const soci::soci_error&) {
    return std::nullopt;
  }
}

template <class F>
auto Database::transaction(F&& fn) -> std::invoke_result_t<F, soci::session&> {
  return in_transaction(TxKind::write, std::forward<F>(fn));
}

template <class F>
auto Database::snapshot(F&& fn) -> std::invoke_result_t<F, soci::session&> {
  return in_transaction(TxKind::snapshot, std::forward<F>(fn));
}

template <class F>
auto Database::in_transaction(TxKind kind, F&& fn) -> std::invoke_result_t<F, soci::session&> {
  using Answer = std::invoke_result_t<F, soci::session&>;
  if (sqlite_writer_ && kind == TxKind::write) {
    struct Write final : SqliteWriter::Job {
      explicit Write(F& fn) : fn(fn) {}
      bool run(soci::session& sql) override {
        try {
          answer.emplace(fn(sql));
          return answer->ok();
        } catch (const soci::soci_error& error) {
          answer.emplace(fault(error));
        } catch (...) {
          thrown = std::current_exception();
        }
        return false;
      }
      void lost(const soci::soci_error& error) override {
        thrown = nullptr;
        answer.emplace(fault(error));
      }
      F& fn;
      std::optional<Answer> answer;
      std::exception_ptr thrown;
    } write(fn);
    sqlite_writer_->run(write);
    if (write.thrown) std::rethrow_exception(write.thrown);
    return std::move(*write.answer);
  }
  Lease lease(*this);
  if (!lease.held()) return busy();
  return on_session(lease.session(), kind, fn);
}

template <class F>
auto Database::on_session(soci::session& sql, TxKind kind, F& fn)
    -> std::invoke_result_t<F, soci::session&> {
  try {
    make_ready(sql);
    begin(sql, kind);
    try {
      auto result = fn(sql);
      sql << (result.ok() ? "COMMIT" : "ROLLBACK");
      return result;
    } catch (...) {
      rollback_quietly(sql);
      throw;
    }
  } catch (const soci::soci_error& error) {
    heal(sql);
    return fault(error);
  }
}

}  // namespace tarnoveli::server::store
