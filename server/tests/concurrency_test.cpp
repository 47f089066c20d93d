// Pieces that many request workers use at once, driven from many threads (and run again under the
// thread sanitizer): the password-hashing turns and the pool of database sessions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "security/crypto.hpp"
#include "store/database.hpp"

using namespace tarnoveli::server;

namespace {

template <class Body>
void run_threads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}

// An SQLite database in a folder of its own, removed with it.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& name) {
    folder_ = (std::filesystem::temp_directory_path() / ("tarnoveli-" + name + "-XXXXXX")).string();
    if (::mkdtemp(folder_.data()) == nullptr) return;
    auto opened = store::Database::open("sqlite://" + folder_ + "/" + name + ".db", 4);
    if (opened.ok()) db_ = std::move(opened.value());
  }
  ~ScratchDatabase() {
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  store::Database* get() { return db_.get(); }
  std::string file(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
  std::unique_ptr<store::Database> db_;
};

TEST(Concurrency, HashesMadeAtOnceEachCheckOnlyTheirOwnSecret) {
  // More callers than hashing turns, so some wait for a turn.
  const int callers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 4;
  std::vector<std::string> hashes(static_cast<std::size_t>(callers));
  run_threads(callers, [&](int i) {
    hashes[static_cast<std::size_t>(i)] =
        security::hash_secret("secret-" + std::to_string(i)).value_or("");
  });
  std::atomic<int> wrong{0};
  run_threads(callers, [&](int i) {
    const std::string& hash = hashes[static_cast<std::size_t>(i)];
    if (!security::verify_secret(hash, "secret-" + std::to_string(i))) ++wrong;
    if (security::verify_secret(hash, "secret-" + std::to_string(i + 1))) ++wrong;
  });
  EXPECT_EQ(wrong, 0);
}

TEST(Concurrency, WritersSharingThePoolLoseNoUpdate) {
  ScratchDatabase scratch("pool");
  ASSERT_NE(scratch.get(), nullptr);
  store::Database& db = *scratch.get();
  {
    Status created = db.transaction([](soci::session& sql) -> Status {
      sql << "CREATE TABLE counter (n INTEGER NOT NULL)";
      sql << "INSERT INTO counter (n) VALUES (0)";
      return done();
    });
    ASSERT_TRUE(created.ok()) << created.failure().message;

    constexpr int writers = 8, increments = 25;
    std::atomic<int> failed{0};
    run_threads(writers, [&](int) {
      for (int i = 0; i < increments; ++i) {
        Status added = db.transaction([](soci::session& sql) -> Status {
          int n = 0;
          sql << "SELECT n FROM counter", soci::into(n);
          sql << "UPDATE counter SET n = :n", soci::use(n + 1);
          return done();
        });
        if (!added.ok()) ++failed;
        Result<int> read = db.snapshot([](soci::session& sql) -> Result<int> {
          int n = 0;
          sql << "SELECT n FROM counter", soci::into(n);
          return n;
        });
        if (!read.ok()) ++failed;
      }
    });
    EXPECT_EQ(failed, 0);
    Result<int> total = db.with_session([](soci::session& sql) -> Result<int> {
      int n = 0;
      sql << "SELECT n FROM counter", soci::into(n);
      return n;
    });
    ASSERT_TRUE(total.ok());
    EXPECT_EQ(total.value(), writers * increments);
  }
}

// The log is copied back into the database file while the database is open and read all the time,
// not only when it closes: a log that is never copied back grows with every write, on disk and in
// the index SQLite maps into memory beside it.
TEST(Concurrency, LogIsCopiedBackWhileReadsGoOn) {
  ScratchDatabase scratch("log");
  ASSERT_NE(scratch.get(), nullptr);
  store::Database& db = *scratch.get();
  {
    ASSERT_TRUE(db.transaction([](soci::session& sql) -> Status {
                    sql << "CREATE TABLE kept (b BLOB NOT NULL)";
                    return done();
                  }).ok());
    const auto database_file = scratch.file("log.db");
    const auto start_size = std::filesystem::file_size(database_file);
    std::atomic<bool> reading{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
      readers.emplace_back([&] {
        while (reading)
          (void)db.snapshot([](soci::session& sql) -> Result<int> {
            int n = 0;
            sql << "SELECT count(*) FROM kept", soci::into(n);
            return n;
          });
      });
    // About 2,500 pages of log, past the 1,000 at which a checkpoint is asked.
    for (int commit = 0; commit < 40; ++commit)
      ASSERT_TRUE(db.transaction([](soci::session& sql) -> Status {
                      for (int row = 0; row < 64; ++row)
                        sql << "INSERT INTO kept (b) VALUES (zeroblob(4000))";
                      return done();
                    }).ok());
    // What a reader still needed stays in the log until the next commit asks again: one more
    // commit once the readers stopped, then the copy on the checkpointer's thread, with a ceiling.
    reading = false;
    for (std::thread& reader : readers) reader.join();
    ASSERT_TRUE(db.transaction([](soci::session& sql) -> Status {
                    sql << "INSERT INTO kept (b) VALUES (zeroblob(4000))";
                    return done();
                  }).ok());
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::file_size(database_file) < start_size + (4 << 20) &&
           std::chrono::steady_clock::now() < ceiling)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(std::filesystem::file_size(database_file), start_size + (4 << 20));
  }
}

// Writes asked at once are committed together: each keeps only its own outcome, and a write is
// answered only once it is committed, so the caller's next read sees it.
TEST(Concurrency, WritesCommittedTogetherKeepOnlyTheirOwnOutcome) {
  ScratchDatabase scratch("batch");
  ASSERT_NE(scratch.get(), nullptr);
  store::Database& db = *scratch.get();
  {
    ASSERT_TRUE(db.transaction([](soci::session& sql) -> Status {
                    sql << "CREATE TABLE written (id INTEGER PRIMARY KEY)";
                    return done();
                  }).ok());

    enum class Ending { kept, refused, database_error, thrown };
    constexpr Ending endings[] = {Ending::kept, Ending::refused, Ending::database_error,
                                  Ending::thrown};
    constexpr int writers = 16, writes = 40;
    std::atomic<int> wrong{0};
    run_threads(writers, [&](int writer) {
      for (int i = 0; i < writes; ++i) {
        const int id = writer * writes + i;
        const Ending ending = endings[static_cast<std::size_t>(id) % std::size(endings)];
        auto write = [&](soci::session& sql) -> Status {
          sql << "INSERT INTO written (id) VALUES (:id)", soci::use(id);
          if (ending == Ending::refused) return Failure::invalid("refused");
          if (ending == Ending::database_error) sql << "INSERT INTO missing (id) VALUES (1)";
          if (ending == Ending::thrown) throw std::runtime_error("thrown");
          return done();
        };
        Status answer = done();
        bool threw = false;
        try {
          answer = db.transaction(write);
        } catch (const std::runtime_error&) {
          threw = true;
        }
        const bool as_asked =
            ending == Ending::kept ? answer.ok() && !threw
            : ending == Ending::refused
                ? !answer.ok() && answer.failure().kind == FailureKind::invalid_input
            : ending == Ending::thrown
                ? threw
                : !answer.ok() && answer.failure().kind == FailureKind::unavailable;
        if (!as_asked) ++wrong;
        Result<int> seen = db.snapshot([&](soci::session& sql) -> Result<int> {
          int count = 0;
          sql << "SELECT COUNT(*) FROM written WHERE id = :id", soci::use(id), soci::into(count);
          return count;
        });
        if (!seen.ok() || seen.value() != (ending == Ending::kept ? 1 : 0)) ++wrong;
      }
    });
    EXPECT_EQ(wrong, 0);
    Result<int> total = db.with_session([](soci::session& sql) -> Result<int> {
      int n = 0;
      sql << "SELECT COUNT(*) FROM written", soci::into(n);
      return n;
    });
    ASSERT_TRUE(total.ok());
    EXPECT_EQ(total.value(), writers * writes / static_cast<int>(std::size(endings)));
  }
}

}  // namespace
