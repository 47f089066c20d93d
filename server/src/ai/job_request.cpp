#include "ai/job_request.hpp"

#include <cmath>
#include <optional>

#include "core/calendar.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "family/field_limits.hpp"

namespace tarnoveli::server::ai {

namespace {

using family::field_limit;
using family::FieldLimit;

int whole_number(const Json& object, const char* key, int low, int high, const std::string& label) {
  const Json& value = field(object, key);
  if (!value.is_number() || std::floor(value.get<double>()) != value.get<double>())
    throw Refused{label + "需要是整数"};
  const std::optional<int> number = whole_within(value, low, high);
  if (!number)
    throw Refused{label + "需要在 " + std::to_string(low) + " 到 " + std::to_string(high) +
                  " 之间"};
  return *number;
}

int limited_number(const Json& object, const FieldLimit& limit, const std::string& label) {
  return whole_number(object, std::string(limit.field).c_str(), static_cast<int>(limit.least),
                      static_cast<int>(limit.most), label);
}

std::size_t most_items(const FieldLimit& limit) { return static_cast<std::size_t>(limit.most); }

std::string text(const Json& object, const char* key, const std::string& label) {
  const Json& value = field(object, key);
  if (!value.is_string()) throw Refused{label + "需要是文字"};
  return value.get<std::string>();
}

int clock_minutes(const Json& object, const char* key, const std::string& label) {
  const std::string value = text(object, key, label);
  if (value.size() >= 5 && value[2] == ':') {
    const std::string hh = value.substr(0, 2), mm = value.substr(3, 2);
    if (hh.find_first_not_of("0123456789") == std::string::npos &&
        mm.find_first_not_of("0123456789") == std::string::npos && value.size() <= 8) {
      const int hours = std::stoi(hh), minutes = std::stoi(mm);
      if (hours < 24 && minutes < 60) return hours * 60 + minutes;
    }
  }
  throw Refused{label + "需要是 HH:MM 格式的时间"};
}

const Json& list(const Json& object, const char* key, std::size_t most, const std::string& label) {
  const Json& value = field(object, key);
  if (!value.is_array()) throw Refused{label + "需要是列表"};
  if (value.size() > most) throw Refused{label + "最多 " + std::to_string(most) + " 项"};
  return value;
}

JobRequest read(const Json& body) {
  if (!body.is_object()) throw Refused{"请求需要是 JSON 对象"};
  JobRequest request;
  request.child_id = trim(text(body, "child_id", "child_id"));
  if (request.child_id.empty()) throw Refused{"请选择宝贝"};
  request.iso_year = whole_number(body, "iso_year", 2000, 2100, "iso_year");
  request.iso_week = whole_number(body, "iso_week", 1, 53, "iso_week");
  request.monday = calendar::iso_week_monday(request.iso_year, request.iso_week);

  ScheduleProblem& problem = request.problem;
  for (const Json& window :
       list(body, "day_windows", most_items(field_limit("ai_job", "day_windows")), "时间窗")) {
    if (!window.is_object()) throw Refused{"时间窗需要是对象"};
    DayWindow w{whole_number(window, "weekday", 1, 7, "时间窗的星期"),
                clock_minutes(window, "start", "时间窗的开始"),
                clock_minutes(window, "end", "时间窗的结束")};
    if (w.end <= w.start) throw Refused{"结束时间必须晚于开始时间，且不能跨午夜"};
    problem.windows.push_back(w);
  }
  if (problem.windows.empty()) throw Refused{"至少需要一个可用时间窗"};
  problem.bedtime = clock_minutes(body, "bedtime", "就寝时间");

  int lessons = 0;
  for (const Json& course :
       list(body, "courses", most_items(field_limit("ai_job", "courses")), "课程")) {
    if (!course.is_object()) throw Refused{"课程需要是对象"};
    CourseDemand demand;
    demand.name = trim(text(course, "name", "课程名称"));
    if (demand.name.empty()) throw Refused{"课程名称不能为空"};
    // The name becomes the name of the course and its lessons, which keep that length.
    const std::size_t most_name = most_items(field_limit("lesson", "course_name"));
    if (utf8_prefix(demand.name, most_name) != demand.name)
      throw Refused{"课程名称最多 " + std::to_string(most_name) + " 个字"};
    demand.weekly_count =
        limited_number(course, field_limit("ai_course", "weekly_count"), "每周次数");
    demand.duration =
        limited_number(course, field_limit("ai_course", "duration_minutes"), "单节时长");
    demand.priority = limited_number(course, field_limit("ai_course", "priority"), "优先级");
    lessons += demand.weekly_count;
    const Json& id = field(course, "course_id");
    request.course_ids.push_back(id.is_string() ? id.get<std::string>() : std::string());
    problem.courses.push_back(std::move(demand));
  }
  if (problem.courses.empty()) throw Refused{"至少需要一门课程"};
  if (const std::size_t most = most_items(field_limit("ai_job", "lessons"));
      static_cast<std::size_t>(lessons) > most)
    throw Refused{"一周最多排 " + std::to_string(most) + " 节课"};

  if (field(body, "unavailable_dates").is_array()) {
    for (const Json& date :
         list(body, "unavailable_dates", most_items(field_limit("ai_job", "unavailable_dates")),
              "不可用日期")) {
      const std::string day = date.is_string() ? date.get<std::string>() : std::string();
      if (!calendar::day_number(day)) throw Refused{"不可用日期需要是 YYYY-MM-DD 格式"};
      const int offset = *calendar::day_number(day) - *calendar::day_number(request.monday);
      if (offset >= 0 && offset < 7) problem.day_off[offset + 1] = true;
    }
  }
  problem.min_gap = limited_number(body, field_limit("ai_job", "min_gap_minutes"), "课间最少间隔");
  problem.max_consecutive =
      limited_number(body, field_limit("ai_job", "max_consecutive_minutes"), "连续学习上限");
  if (field(body, "note").is_string())
    request.note = utf8_prefix(trim(body["note"].get<std::string>()),
                               most_items(field_limit("ai_job", "note")));
  return request;
}

}  // namespace

Result<JobRequest> read_job_request(const Json& body) {
  return read_refusing([&] { return read(body); });
}

}  // namespace tarnoveli::server::ai
