// Reading a new share and building its snapshot: the caller's own plan or the lessons sent, links
// http(s) only, every lesson under the family week checks. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "family/rows.hpp"
#include "family/week_rules.hpp"
#include "weeks/replace_week.hpp"

namespace tarnoveli::server::market {

inline constexpr std::size_t most_share_lessons = 100;
inline constexpr std::size_t most_lesson_links = 10;
// What a share's stored snapshot may take; a larger one is refused when shared and not read back.
inline constexpr std::size_t most_snapshot_bytes = 256 * 1024;

struct ShareInput {
  std::string title, description;
  std::optional<std::string> grade;
  std::optional<std::string> week_plan_id;  // the server takes the lessons from this plan
  Json lessons = Json::array();             // else these, already checked
};

Result<ShareInput> read_share_input(const Json& body);

// A course link as a share carries it: six fields, the address only when it is http(s).
struct CourseLinkRow {
  std::string course_id;
  Json payload;
};

// The snapshot lessons of an own plan, by day and start, under the caps of a typed share.
Result<Json> plan_snapshot(const std::vector<family::Lesson>& lessons,
                           const std::vector<CourseLinkRow>& links);

// The snapshot as stored; refused when it would take more than most_snapshot_bytes.
Result<std::string> snapshot_text(const Json& lessons);

// A stored snapshot as read back: one larger than most_snapshot_bytes (stored before the bound) is
// not read, and reads as a share without lessons.
Json read_snapshot(const std::string& text);

// The lessons a snapshot writes into a week; a lesson whose numbers no lesson can have is left out.
std::vector<weeks::LessonInput> snapshot_lessons(const Json& snapshot);

// The content the differs-check compares: the multiset of (day, course, start, end, points).
std::string content_fingerprint(const std::vector<family::LessonInput>& lessons);

}  // namespace tarnoveli::server::market
