// A migrated database for a test of the store: SQLite in a folder of its own, removed with it, or a
// new database on the shared throwaway PostgreSQL cluster.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "pg_cluster.hpp"
#include "store/database.hpp"
#include "store/migrations.hpp"

namespace tarnoveli::test {

class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& kind) {
    std::string url;
    if (kind == "postgresql") {
      url = PgCluster::shared().create_database();
    } else {
      folder_ = (std::filesystem::temp_directory_path() / "tarnoveli-store-XXXXXX").string();
      if (::mkdtemp(folder_.data()) == nullptr) throw std::runtime_error("no scratch folder");
      url = "sqlite://" + folder_ + "/store.db";
    }
    auto opened = server::store::Database::open(url, 4);
    if (!opened.ok()) throw std::runtime_error(opened.failure().message);
    db_ = std::move(opened.value());
    if (server::Status migrated = db_->migrate(server::store::migrations()); !migrated.ok())
      throw std::runtime_error(migrated.failure().message);
  }
  ~ScratchDatabase() {
    db_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  server::store::Database& get() { return *db_; }

 private:
  std::string folder_;
  std::unique_ptr<server::store::Database> db_;
};

}  // namespace tarnoveli::test
