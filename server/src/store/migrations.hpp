// The schema as an ordered list of migrations, applied once each at start.
#pragma once

#include <string_view>
#include <vector>

namespace tarnoveli::server::store {

struct Migration {
  int version;  // strictly increasing, never reused
  std::string_view name;
  std::vector<std::string_view> statements;  // run on both databases
  std::vector<std::string_view> sqlite_only = {};
  std::vector<std::string_view> postgres_only = {};
};

const std::vector<Migration>& migrations();

}  // namespace tarnoveli::server::store
