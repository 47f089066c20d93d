/*
 * Parses each stored row's payload JSON, sends it by entity type into the matching typed list
 * through lenient field readers, and sorts every list by id. Rows whose payload is not a JSON
 * object, and types with no list, are skipped. The id order matters to the rules:
 * FamilyRows::child binary-searches children, and other rules keep the first or last row by id.
 */
#include "family/rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

namespace tarnoveli::server::family {

namespace {

using nlohmann::json;

// Whole values below 1e15 print without a fraction (3.0 as "3"); others print as JSON writes them
// (2.5 as "2.5").
std::string number_text(double value) {
  if (std::floor(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return json(value).dump();
}

// Any JSON value reads as text: a numeric id 42 becomes "42", null becomes "", arrays and objects
// their JSON text.
std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return number_text(value.get<double>());
  return value.dump();
}

std::string text(const json& payload, const char* field) {
  auto it = payload.find(field);
  return it == payload.end() ? "" : text_of(*it);
}

// Missing and null both give nullopt; an empty string stays an empty string.
std::optional<std::string> optional_text(const json& payload, const char* field) {
  auto it = payload.find(field);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  return text_of(*it);
}

// As the web UI's Number(): blank text is 0, anything unreadable or not finite is 0 too.
double readable_number(const json& payload, const char* field) {
  auto it = payload.find(field);
  if (it == payload.end()) return 0;
  if (it->is_number()) {
    double value = it->get<double>();
    return std::isfinite(value) ? value : 0;
  }
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (!it->is_string()) return 0;
  const std::string& raw = it->get_ref<const std::string&>();
  auto first = raw.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return 0;
  auto last = raw.find_last_not_of(" \t\n\r\f\v");
  std::string trimmed = raw.substr(first, last - first + 1);
  // The character filter rejects strtod's other forms, so "0x10", "inf" and "nan" read 0, while "
  // 12 " reads 12 and "1e3" reads 1000.
  if (trimmed.find_first_not_of("0123456789+-.eE") != std::string::npos) return 0;
  char* end = nullptr;
  double value = std::strtod(trimmed.c_str(), &end);
  // Partial reads such as "1.2.3" or a lone "+" fail the end check and give 0; "1e400" overflows
  // to infinity and gives 0.
  if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) return 0;
  return value;
}

// No field of the family holds a number this large; beyond it a stored value reads as 0 too, so
// that no rule's cast of it to a day or a count can overflow.
constexpr double largest_number = 1e9;

double number(const json& payload, const char* field) {
  const double value = readable_number(payload, field);
  // Example: 2e9 reads 0, while -1e9 passes unchanged.
  return std::fabs(value) <= largest_number ? value : 0;
}

template <typename T>
void sort_by_id(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

}  // namespace

const Child* FamilyRows::child(std::string_view id) const {
  // lower_bound needs children in id order, which family_rows leaves them in; a missing id gives
  // nullptr.
  auto it = std::lower_bound(children.begin(), children.end(), id,
                             [](const Child& c, std::string_view key) { return c.id < key; });
  return it != children.end() && it->id == id ? &*it : nullptr;
}

FamilyRows family_rows(const std::vector<StoredRow>& stored) {
  FamilyRows rows;
  for (const StoredRow& row : stored) {
    // Parsing without exceptions yields a discarded value on bad JSON, which the object check then
    // drops.
    json p = json::parse(row.payload, nullptr, false);
    if (!p.is_object()) continue;
    std::string id(row.entity_id);
    const std::string_view type = row.entity_type;
    if (type == "child") {
      rows.children.push_back({id, text(p, "name"), optional_text(p, "color")});
    } else if (type == "week_plan") {
      rows.plans.push_back(
          {id, text(p, "child_id"), text(p, "week_start_date"), text(p, "status")});
    } else if (type == "lesson") {
      rows.lessons.push_back({id, text(p, "week_plan_id"), text(p, "child_id"),
                              text(p, "lesson_date"), number(p, "week_day"),
                              optional_text(p, "course_id"), text(p, "course_name"),
                              text(p, "start_time"), text(p, "end_time"),
                              number(p, "duration_minutes"), number(p, "points")});
    } else if (type == "lesson_completion") {
      rows.completions.push_back({id, text(p, "lesson_id"), text(p, "completed_at")});
    } else if (type == "points_ledger") {
      rows.ledger.push_back({id, text(p, "child_id"), text(p, "entry_type"), number(p, "delta"),
                             optional_text(p, "note"), text(p, "created_at"),
                             optional_text(p, "source_table"), optional_text(p, "source_id")});
    } else if (type == "course") {
      rows.courses.push_back({id, text(p, "name"), optional_text(p, "category_id")});
    } else if (type == "course_category") {
      rows.categories.push_back({id, text(p, "name")});
    }
  }
  // Every list is sorted here, so callers see id order however the store delivered the rows.
  sort_by_id(rows.children);
  sort_by_id(rows.plans);
  sort_by_id(rows.lessons);
  sort_by_id(rows.completions);
  sort_by_id(rows.ledger);
  sort_by_id(rows.courses);
  sort_by_id(rows.categories);
  return rows;
}

}  // namespace tarnoveli::server::family
