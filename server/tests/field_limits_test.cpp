// Every limit of fixtures/field-limits.json, at its edge, through the readers that keep it: the
// push reader for the fields of synced rows, the AI and share readers for their requests. The web
// UI's tests hold its forms and repository to the same table
// (client/tests/core/fieldLimits.test.ts), so a limit that drifts on either side fails here or
// there.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/job_request.hpp"
#include "core/text.hpp"
#include "market/share_input.hpp"
#include "sync/push_request.hpp"

using namespace tarnoveli::server;
using json = tarnoveli::server::Json;

namespace {

json table() {
  std::ifstream file(TARNOVELI_FIELD_LIMITS);
  return json::parse(file);
}

std::string repeated(const std::string& part, long long times) {
  std::string out;
  for (long long i = 0; i < times; ++i) out += part;
  return out;
}

// A value at the limit, one just past it, for each kind; both sides of a range.
struct Edges {
  std::vector<json> fitting, past;
};

Edges edges_of(const json& limit) {
  if (limit.contains("text")) {
    const long long most = limit["text"];
    return {{repeated("学", most), "  " + repeated("🐯", most) + "  "}, {repeated("学", most + 1)}};
  }
  if (limit.contains("whole")) {
    const long long least = limit["whole"][0], most = limit["whole"][1];
    return {{least, most}, {least - 1, most + 1, static_cast<double>(least) + 0.5}};
  }
  if (limit.contains("clock"))
    return {{"00:00", "09:05", "24:00"}, {"24:01", "9:00", "12:60", "ab:cd"}};
  if (limit.contains("count")) {
    const std::size_t most = limit["count"];
    return {{json::array(), json(std::vector<int>(most, 0))},
            {json(std::vector<int>(most + 1, 0))}};
  }
  return {};
}

bool pushed(const std::string& entity_type, const std::string& field, const json& value) {
  const json body = {{"operations",
                      {{{"op_id", "op"},
                        {"entity_type", entity_type},
                        {"entity_id", "row"},
                        {"action", "create"},
                        {"payload", {{field, value}}}}}}};
  auto items = sync::read_push_request(body.dump());
  EXPECT_TRUE(items.ok());
  return items.value().at(0).operation.has_value();
}

json ai_request() {
  json windows = json::array();
  for (int day = 1; day <= 7; ++day)
    windows.push_back({{"weekday", day}, {"start", "18:30"}, {"end", "20:30"}});
  return {{"child_id", "kid"},
          {"iso_year", 2026},
          {"iso_week", 45},
          {"day_windows", windows},
          {"bedtime", "21:30"},
          {"courses",
           {{{"name", "英语"}, {"weekly_count", 3}, {"duration_minutes", 30}, {"priority", 3}}}},
          {"min_gap_minutes", 5},
          {"max_consecutive_minutes", 120},
          {"note", ""}};
}

// The AI request with `count` items in one of its lists: windows, dates off, courses, or courses
// whose weekly counts add up to `count` lessons.
json ai_request_with(const std::string& list, long long count) {
  json request = ai_request();
  json items = json::array();
  for (long long i = 0; i < count; ++i) {
    if (list == "day_windows")
      items.push_back({{"weekday", 1}, {"start", "18:30"}, {"end", "20:30"}});
    if (list == "unavailable_dates") items.push_back("2026-11-0" + std::to_string(2 + i % 7));
    if (list == "courses")
      items.push_back({{"name", "课" + std::to_string(i)},
                       {"weekly_count", 1},
                       {"duration_minutes", 30},
                       {"priority", 3}});
  }
  if (list == "lessons") {
    for (long long left = count, i = 0; left > 0; left -= 20, ++i)
      items.push_back({{"name", "课" + std::to_string(i)},
                       {"weekly_count", std::min(20LL, left)},
                       {"duration_minutes", 30},
                       {"priority", 3}});
    request["courses"] = items;
  } else {
    request[list] = items;
  }
  return request;
}

}  // namespace

TEST(FieldLimits, ThePushReaderKeepsEveryLimitOfASyncedRow) {
  const json limits = table();
  for (const auto& [entity_type, fields] : limits["rows"].items()) {
    for (const auto& [field, limit] : fields.items()) {
      SCOPED_TRACE(entity_type + "." + field);
      const Edges edges = edges_of(limit);
      ASSERT_FALSE(edges.fitting.empty()) << "a limit of a kind this test does not know";
      for (const json& value : edges.fitting)
        EXPECT_TRUE(pushed(entity_type, field, value)) << value;
      for (const json& value : edges.past) EXPECT_FALSE(pushed(entity_type, field, value)) << value;
      // a field of another type than its limit's is not the limit's to refuse
      EXPECT_TRUE(pushed(entity_type, field, nullptr));
    }
  }
}

TEST(FieldLimits, TheAiReaderKeepsEveryLimitOfItsRequest) {
  const json limits = table()["requests"];
  ASSERT_TRUE(ai::read_job_request(ai_request()).ok());
  for (const auto& [field, limit] : limits["ai_job"].items()) {
    SCOPED_TRACE("ai_job." + field);
    if (limit.contains("count")) {
      EXPECT_TRUE(ai::read_job_request(ai_request_with(field, limit["count"])).ok());
      EXPECT_FALSE(
          ai::read_job_request(ai_request_with(field, limit["count"].get<int>() + 1)).ok());
    } else if (limit.contains("whole")) {
      for (const json& value : edges_of(limit).fitting) {
        json request = ai_request();
        request[field] = value;
        EXPECT_TRUE(ai::read_job_request(request).ok()) << value;
      }
      for (const json& value : edges_of(limit).past) {
        json request = ai_request();
        request[field] = value;
        EXPECT_FALSE(ai::read_job_request(request).ok()) << value;
      }
    } else {
      // the note is read up to its limit, the rest left unread
      json request = ai_request();
      request[field] = repeated("晚", limit["text"].get<int>() + 5);
      auto read = ai::read_job_request(request);
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(utf8_code_points(read.value().note)->size(), limit["text"].get<std::size_t>());
    }
  }
  for (const auto& [field, limit] : limits["ai_course"].items()) {
    SCOPED_TRACE("ai_course." + field);
    for (const json& value : edges_of(limit).fitting) {
      json request = ai_request();
      request["courses"][0][field] = value;
      EXPECT_TRUE(ai::read_job_request(request).ok()) << value;
    }
    for (const json& value : edges_of(limit).past) {
      json request = ai_request();
      request["courses"][0][field] = value;
      EXPECT_FALSE(ai::read_job_request(request).ok()) << value;
    }
  }
  // A course's name becomes a lesson's: the lesson's limit holds for it.
  const long long most_name = table()["rows"]["lesson"]["course_name"]["text"];
  json request = ai_request();
  request["courses"][0]["name"] = repeated("课", most_name);
  EXPECT_TRUE(ai::read_job_request(request).ok());
  request["courses"][0]["name"] = repeated("课", most_name + 1);
  EXPECT_FALSE(ai::read_job_request(request).ok());
}

TEST(FieldLimits, TheShareReaderKeepsTheLimitsOfAShare) {
  const json limits = table();
  for (const auto& [field, limit] : limits["requests"]["market_share"].items()) {
    SCOPED_TRACE("market_share." + field);
    const long long most = limit["text"];
    EXPECT_TRUE(
        market::read_share_input({{"week_plan_id", "plan"}, {field, repeated("题", most)}}).ok());
    EXPECT_FALSE(
        market::read_share_input({{"week_plan_id", "plan"}, {field, repeated("题", most + 1)}})
            .ok());
  }
}
