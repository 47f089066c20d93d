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

// The snapshot lessons of an own plan, by day and start.
Json plan_snapshot(const std::vector<family::Lesson>& lessons,
                   const std::vector<CourseLinkRow>& links);

// The lessons a snapshot writes into a week.
std::vector<weeks::LessonInput> snapshot_lessons(const Json& snapshot_lessons);

// The content the differs-check compares: the multiset of (day, course, start, end, points).
std::string content_fingerprint(const std::vector<family::LessonInput>& lessons);

}  // namespace tarnoveli::server::market
