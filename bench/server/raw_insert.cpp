// The storage limit of a push: the same 200 rows a 200-operation push writes, inserted in one
// transaction through SOCI, one transaction after another for a fixed time. Prints transactions per
// second.
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <chrono>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Same payload shape as the load client's pushes, so each row stores the same bytes a push would.
const std::string payload =
    R"({"week_plan_id":"6f1d2c8e-3b4a-4c5d-8e9f-0a1b2c3d4e5f","course_id":"0c9b8a7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d",)"
    R"("course_name":"数学","week_day":3,"start_time":"08:30","end_time":"09:15","duration_minutes":45,"points":10,)"
    R"("lesson_date":"2025-03-05","note":"第三单元练习"})";

// Builds one multi-row INSERT with seven bound values per row; 200 rows means 1400 placeholders.
// The values live in deques because push_back on a deque keeps earlier elements in place, so the
// references held by soci::use stay valid.
void insert_batch(soci::session& sql, bool postgres, long long batch, int rows) {
  soci::statement st(sql);
  std::deque<std::string> texts;
  std::deque<long long> numbers;
  std::string values;
  int n = 0;
  auto text = [&](std::string v) {
    texts.push_back(std::move(v));
    st.exchange(soci::use(texts.back()));
    // PostgreSQL gets numbered names :p1, :p2 and so on; SQLite gets positional ?. Either way the
    // order of exchange calls must match the placeholder order.
    return postgres ? ":p" + std::to_string(++n) : std::string("?");
  };
  auto number = [&](long long v) {
    numbers.push_back(v);
    st.exchange(soci::use(numbers.back()));
    return postgres ? ":p" + std::to_string(++n) : std::string("?");
  };
  for (int i = 0; i < rows; ++i) {
    if (i) values += ", ";
    // Batch 0 writes sequence 1 to 200 and batch 1 writes 201 to 400. Entity ids and server_seq
    // therefore never repeat, so neither the primary key nor the unique feed index rejects a row.
    const long long seq = batch * rows + i + 1;
    // Bound by position: the elements of a braced list are evaluated left to right, in placeholder
    // order.
    const std::vector<std::string> row{text("bench"),  text("row-" + std::to_string(seq)),
                                       text("lesson"), text("create"),
                                       text(payload),  number(seq),
                                       number(0)};
    values += "(";
    for (std::size_t c = 0; c < row.size(); ++c) values += (c ? ", " : "") + row[c];
    values += ")";
  }
  // SOCI needs these steps in this order: allocate, prepare the text, bind the values exchanged
  // above, then execute.
  st.alloc();
  st.prepare(
      "INSERT INTO bench_rows (account_id, entity_id, entity_type, action, payload, server_seq, "
      "deleted) "
      "VALUES " +
          values,
      soci::details::st_one_time_query);
  st.define_and_bind();
  st.execute(true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: raw_insert DATABASE_URL SECONDS\n"
                 "  DATABASE_URL: sqlite3://db=FILE or postgresql://host=... dbname=...\n";
    return 2;
  }
  const std::string url = argv[1];
  const double seconds = std::stod(argv[2]);
  const bool postgres = url.rfind("postgresql://", 0) == 0;
  try {
    soci::session sql;
    if (postgres) {
      sql.open(soci::postgresql, url.substr(13));
    } else {
      sql.open(soci::sqlite3, url.substr(10));
      // WAL with synchronous=NORMAL makes SQLite commits append to the log instead of syncing the
      // main file on each transaction.
      sql << "PRAGMA journal_mode=WAL";
      sql << "PRAGMA synchronous=NORMAL";
    }
    // The server's table shape and indexes, so the storage does the same work.
    sql << "CREATE TABLE bench_rows (account_id TEXT NOT NULL, entity_id TEXT NOT NULL, "
           "entity_type TEXT NOT NULL,"
           " action TEXT NOT NULL, payload TEXT NOT NULL, server_seq BIGINT NOT NULL, deleted "
           "INTEGER NOT NULL,"
           " PRIMARY KEY (account_id, entity_id, entity_type))";
    sql << "CREATE UNIQUE INDEX bench_rows_feed ON bench_rows (account_id, server_seq)";

    const auto start = std::chrono::steady_clock::now();
    long long batches = 0;
    double elapsed = 0;
    // Time is checked only after a commit, so the last transaction can run past the limit. The
    // rate divides by the measured elapsed time, not by seconds.
    while (elapsed < seconds) {
      // BEGIN IMMEDIATE takes SQLite's write lock at the start of the transaction rather than at
      // the first insert.
      sql << (postgres ? "BEGIN" : "BEGIN IMMEDIATE");
      insert_batch(sql, postgres, batches, 200);
      sql << "COMMIT";
      ++batches;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::cout << "transactions_per_second " << batches / elapsed << "\n";
  } catch (const std::exception& error) {
    std::cerr << "raw_insert: " << error.what() << "\n";
    return 1;
  }
}
