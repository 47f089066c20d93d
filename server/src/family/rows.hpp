// The family rows the rules read, typed from the synced rows as the server stores them (entity
// type, id, payload JSON). Fields are read the way the web UI reads them: a number that is not
// finite or beyond 1e9 (no field's value; bounded so no rule's cast can overflow) reads as 0,
// missing text as "".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnoveli::server::family {

// One live row as the sync store holds it.
struct StoredRow {
  std::string_view entity_type;
  std::string_view entity_id;
  std::string_view payload;  // JSON object text
};

struct Child {
  std::string id;
  std::string name;
  std::optional<std::string> color;
};

struct WeekPlan {
  std::string id;
  std::string child_id;
  std::string week_start_date;  // the Monday, YYYY-MM-DD
  std::string status;           // only "active" plans count
};

struct Lesson {
  std::string id;
  std::string week_plan_id;
  std::string child_id;
  std::string lesson_date;
  double week_day = 0;  // 1 = Monday .. 7 = Sunday
  std::optional<std::string> course_id;
  std::string course_name;
  std::string start_time;  // HH:MM
  std::string end_time;
  double duration_minutes = 0;
  double points = 0;
};

struct Completion {
  std::string id;
  std::string lesson_id;
  std::string completed_at;
};

struct LedgerRow {
  std::string id;
  std::string child_id;
  std::string entry_type;
  double delta = 0;
  std::optional<std::string> note;
  std::string created_at;
  std::optional<std::string> source_table;
  std::optional<std::string> source_id;
};

struct Course {
  std::string id;
  std::string name;
  std::optional<std::string> category_id;
};

struct Category {
  std::string id;
  std::string name;
};

// An account's family rows, each list in store order (ascending id). Rows of other kinds and
// payloads that are not JSON objects are left out.
struct FamilyRows {
  std::vector<Child> children;
  std::vector<WeekPlan> plans;
  std::vector<Lesson> lessons;
  std::vector<Completion> completions;
  std::vector<LedgerRow> ledger;
  std::vector<Course> courses;
  std::vector<Category> categories;

  const Child* child(std::string_view id) const;
};

FamilyRows family_rows(const std::vector<StoredRow>& rows);

}  // namespace tarnoveli::server::family
