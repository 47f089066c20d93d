/*
 * Builds the create operations for the preset library. It walks preset_courses in order; the first
 * course of each category first emits that category's create with a new id, then each course is
 * created pointing at its category's id. Payloads are dumped to JSON text, and op ids are left
 * empty for push_server_operations to fill.
 */
#include "sync/preset_library.hpp"

#include <map>

namespace tarnoveli::server::sync {

// Durations and points inside the limits every course form keeps (5 to 600 minutes, 0 to 9999
// points); the category names are the ones the pages colour by.
const std::vector<PresetCourse> preset_courses = {
    {"语文", "课文朗读", 20, 5},  {"语文", "练字", 20, 5},     {"数学", "计算练习", 20, 5},
    {"数学", "思维训练", 30, 10}, {"英语", "单词背诵", 15, 5}, {"英语", "听力练习", 20, 5},
    {"编程", "编程启蒙", 45, 10},
};

std::vector<Operation> preset_library(const std::function<std::string()>& new_id) {
  const auto create = [](const char* type, const std::string& id, const Json& payload) {
    return Operation{{}, type, id, Action::create, payload.dump()};
  };
  std::vector<Operation> ops;
  std::map<std::string, std::string> category_ids;
  for (const PresetCourse& course : preset_courses) {
    // try_emplace adds a category only at its first course. sort_no is the map's size just after
    // that add, so the list's four categories get 1 to 4 in the order they first appear.
    auto [category, added] = category_ids.try_emplace(course.category);
    if (added) {
      category->second = new_id();
      ops.push_back(create("course_category", category->second,
                           Json{{"name", course.category},
                                {"sort_no", static_cast<int>(category_ids.size())},
                                {"source", "preset"}}));
    }
    // Seven courses and four categories give eleven operations and eleven new_id calls.
    ops.push_back(create("course", new_id(),
                         Json{{"name", course.name},
                              {"category_id", category->second},
                              {"default_duration_minutes", course.minutes},
                              {"default_points", course.points},
                              {"remark", nullptr},
                              {"source", "preset"},
                              {"status", "active"}}));
  }
  return ops;
}

}  // namespace tarnoveli::server::sync
