// Any stored rows through the readers of the export and the reminders: the family rules over rows
// no web UI writes (impossible numbers, wrong types, odd dates), never a crash or an overflowing
// cast. The input is a JSON list of [entity_type, entity_id, payload] rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "family/point_rules.hpp"
#include "family/rows.hpp"
#include "family/week_rules.hpp"

using namespace tarnoveli::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Result<Json> list = read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!list.ok() || !list->is_array()) return 0;
  std::vector<std::string> texts;
  texts.reserve(list->size() * 3);
  for (const Json& row : *list) {
    if (!row.is_array() || row.size() != 3 || !row[0].is_string() || !row[1].is_string()) continue;
    texts.push_back(row[0].get<std::string>());
    texts.push_back(row[1].get<std::string>());
    texts.push_back(row[2].dump());
  }
  std::vector<family::StoredRow> stored;
  for (std::size_t i = 0; i + 2 < texts.size(); i += 3)
    stored.push_back({texts[i], texts[i + 1], texts[i + 2]});
  const family::FamilyRows rows = family::family_rows(stored);
  for (const family::Child& child : rows.children) {
    (void)family::range_stats(rows, child.id, "2026-01-01", "2026-12-31");
    (void)family::weekly_settlements(rows, child.id, "2026-12-16");
    (void)family::lessons_in_range(rows, child.id, "2026-11-01", "2026-11-30");
    (void)family::week_view(rows, child.id, "2026-11-02");
  }
  return 0;
}
