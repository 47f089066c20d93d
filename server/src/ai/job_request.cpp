/*
 * Turns a JSON request body into a JobRequest, checking fields one at a time and returning the
 * first fault as an invalid Failure with a Chinese message. read_job_request reads the child, the
 * ISO year and week and its Monday. It then fills the ScheduleProblem through read_windows, the
 * bedtime, read_courses, read_days_off and the gap and run numbers. Numeric bounds for list
 * lengths, course numbers, name and note sizes come from family::field_limit. Course ids are kept
 * beside the courses in the same order, and the note is stored but not interpreted here.
 */
#include "ai/job_request.hpp"

#include <cmath>
#include <initializer_list>
#include <optional>

#include "core/calendar.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "family/field_limits.hpp"

namespace tarnoveli::server::ai {

namespace {

using family::field_limit;
using family::FieldLimit;

// Rejects non-numbers and numbers with a fractional part first, so 2.5 gets the integer message
// rather than the range one; whole_within then decides the low..high range, so iso_week 54 against
// 1..53 gets the range message.
Result<int> whole_number(const Json& object, const char* key, int low, int high,
                         const std::string& label) {
  const Json& value = field(object, key);
  if (!value.is_number() || std::floor(value.get<double>()) != value.get<double>())
    return Failure::invalid(label + "需要是整数");
  const std::optional<int> number = whole_within(value, low, high);
  if (!number)
    return Failure::invalid(label + "需要在 " + std::to_string(low) + " 到 " +
                            std::to_string(high) + " 之间");
  return *number;
}

// Reads the field named by the limit, narrowing its least and most to int; the label only shapes
// the message.
Result<int> limited_number(const Json& object, const FieldLimit& limit, const std::string& label) {
  return whole_number(object, std::string(limit.field).c_str(), static_cast<int>(limit.least),
                      static_cast<int>(limit.most), label);
}

// A limited whole number of a request and the field it is read into.
struct NumberField {
  const FieldLimit& limit;
  const char* label;
  int* into;
};

// Each number into its field, in order; refused at the first fault.
Status read_numbers(const Json& object, std::initializer_list<NumberField> numbers) {
  // Numbers read before a failing one are already written through their pointers, so callers drop
  // the whole result on failure.
  for (const NumberField& number : numbers) {
    const Result<int> read = limited_number(object, number.limit, number.label);
    if (!read.ok()) return read.failure();
    *number.into = read.value();
  }
  return done();
}

// A limit's most also serves as a cap on list items or characters.
std::size_t most_items(const FieldLimit& limit) { return static_cast<std::size_t>(limit.most); }

Result<std::string> text(const Json& object, const char* key, const std::string& label) {
  const Json& value = field(object, key);
  if (!value.is_string()) return Failure::invalid(label + "需要是文字");
  return value.get<std::string>();
}

// Needs two digits, a colon at the third character, two more digits and at most 8 characters in
// all: "07:30" gives 450, while "7:30", "24:00" and "07:60" are refused.
Result<int> clock_minutes(const Json& object, const char* key, const std::string& label) {
  const Result<std::string> read = text(object, key, label);
  if (!read.ok()) return read.failure();
  const std::string& value = read.value();
  if (value.size() >= 5 && value[2] == ':') {
    const std::string hh = value.substr(0, 2), mm = value.substr(3, 2);
    if (hh.find_first_not_of("0123456789") == std::string::npos &&
        mm.find_first_not_of("0123456789") == std::string::npos && value.size() <= 8) {
      // Both parts are two checked digits, so stoi cannot throw here.
      const int hours = std::stoi(hh), minutes = std::stoi(mm);
      if (hours < 24 && minutes < 60) return hours * 60 + minutes;
    }
  }
  return Failure::invalid(label + "需要是 HH:MM 格式的时间");
}

// The list `key` of `object`, of at most `most` items.
Result<const Json*> list(const Json& object, const char* key, std::size_t most,
                         const std::string& label) {
  const Json& value = field(object, key);
  if (!value.is_array()) return Failure::invalid(label + "需要是列表");
  // An empty list passes here; callers that need items check after reading.
  if (value.size() > most) return Failure::invalid(label + "最多 " + std::to_string(most) + " 项");
  return &value;
}

// Appends each window as weekday 1..7 with start and end in minutes after midnight; a window such
// as 21:00 to 01:00 is refused rather than split.
Status read_windows(const Json& body, ScheduleProblem& problem) {
  const Result<const Json*> windows =
      list(body, "day_windows", most_items(field_limit("ai_job", "day_windows")), "时间窗");
  if (!windows.ok()) return windows.failure();
  for (const Json& window : *windows.value()) {
    if (!window.is_object()) return Failure::invalid("时间窗需要是对象");
    const Result<int> weekday = whole_number(window, "weekday", 1, 7, "时间窗的星期");
    if (!weekday.ok()) return weekday.failure();
    const Result<int> start = clock_minutes(window, "start", "时间窗的开始");
    if (!start.ok()) return start.failure();
    const Result<int> end = clock_minutes(window, "end", "时间窗的结束");
    if (!end.ok()) return end.failure();
    if (end.value() <= start.value())
      return Failure::invalid("结束时间必须晚于开始时间，且不能跨午夜");
    problem.windows.push_back(DayWindow{weekday.value(), start.value(), end.value()});
  }
  // Checked after the loop because list() lets an empty list through.
  if (problem.windows.empty()) return Failure::invalid("至少需要一个可用时间窗");
  return done();
}

// The trimmed name must be non-empty and within the lesson course_name limit; weekly count,
// duration and priority follow in that order.
Result<CourseDemand> read_course(const Json& course) {
  if (!course.is_object()) return Failure::invalid("课程需要是对象");
  const Result<std::string> name = text(course, "name", "课程名称");
  if (!name.ok()) return name.failure();
  CourseDemand demand;
  demand.name = trim(name.value());
  if (demand.name.empty()) return Failure::invalid("课程名称不能为空");
  // The name becomes the name of the course and its lessons, which keep that length.
  const std::size_t most_name = most_items(field_limit("lesson", "course_name"));
  // If cutting at the limit changes the name, the name is too long.
  if (utf8_prefix(demand.name, most_name) != demand.name)
    return Failure::invalid("课程名称最多 " + std::to_string(most_name) + " 个字");
  if (Status numbers = read_numbers(
          course, {{field_limit("ai_course", "weekly_count"), "每周次数", &demand.weekly_count},
                   {field_limit("ai_course", "duration_minutes"), "单节时长", &demand.duration},
                   {field_limit("ai_course", "priority"), "优先级", &demand.priority}});
      !numbers.ok())
    return numbers.failure();
  return demand;
}

// Weekly counts are summed over all courses so the whole week stays within the ai_job lessons
// limit; three courses at 4 a week make 12 lessons.
Status read_courses(const Json& body, JobRequest& request) {
  const Result<const Json*> courses =
      list(body, "courses", most_items(field_limit("ai_job", "courses")), "课程");
  if (!courses.ok()) return courses.failure();
  int lessons = 0;
  for (const Json& course : *courses.value()) {
    Result<CourseDemand> demand = read_course(course);
    if (!demand.ok()) return demand.failure();
    lessons += demand->weekly_count;
    const Json& id = field(course, "course_id");
    // A missing or non-string course_id becomes an empty string, keeping course_ids index-aligned
    // with problem.courses.
    request.course_ids.push_back(id.is_string() ? id.get<std::string>() : std::string());
    request.problem.courses.push_back(std::move(demand.value()));
  }
  if (request.problem.courses.empty()) return Failure::invalid("至少需要一门课程");
  if (const std::size_t most = most_items(field_limit("ai_job", "lessons"));
      static_cast<std::size_t>(lessons) > most)
    return Failure::invalid("一周最多排 " + std::to_string(most) + " 节课");
  return done();
}

// The unavailable dates that fall in the target week become its days off; the others count for
// nothing.
Status read_days_off(const Json& body, const std::string& monday, ScheduleProblem& problem) {
  // An absent or non-list field means no days off, not an error.
  if (!field(body, "unavailable_dates").is_array()) return done();
  const Result<const Json*> dates =
      list(body, "unavailable_dates", most_items(field_limit("ai_job", "unavailable_dates")),
           "不可用日期");
  if (!dates.ok()) return dates.failure();
  for (const Json& date : *dates.value()) {
    const std::string day = date.is_string() ? date.get<std::string>() : std::string();
    if (!calendar::day_number(day)) return Failure::invalid("不可用日期需要是 YYYY-MM-DD 格式");
    // offset counts days after the target Monday, so that Monday sets day_off[1] and the Sunday
    // six days on sets day_off[7]; dates in other weeks fall outside 0..6 and are skipped.
    const int offset = *calendar::day_number(day) - *calendar::day_number(monday);
    if (offset >= 0 && offset < 7) problem.day_off[offset + 1] = true;
  }
  return done();
}

}  // namespace

// Fields are read in a fixed order, so the message returned belongs to the first faulty field in
// that order.
Result<JobRequest> read_job_request(const Json& body) {
  if (!body.is_object()) return Failure::invalid("请求需要是 JSON 对象");
  JobRequest request;
  const Result<std::string> child = text(body, "child_id", "child_id");
  if (!child.ok()) return child.failure();
  request.child_id = trim(child.value());
  if (request.child_id.empty()) return Failure::invalid("请选择宝贝");
  const Result<int> year = whole_number(body, "iso_year", 2000, 2100, "iso_year");
  if (!year.ok()) return year.failure();
  const Result<int> week = whole_number(body, "iso_week", 1, 53, "iso_week");
  if (!week.ok()) return week.failure();
  request.iso_year = year.value();
  request.iso_week = week.value();
  // Computed before read_days_off, which measures each date from it.
  request.monday = calendar::iso_week_monday(request.iso_year, request.iso_week);

  ScheduleProblem& problem = request.problem;
  if (Status windows = read_windows(body, problem); !windows.ok()) return windows.failure();
  const Result<int> bedtime = clock_minutes(body, "bedtime", "就寝时间");
  if (!bedtime.ok()) return bedtime.failure();
  problem.bedtime = bedtime.value();
  if (Status courses = read_courses(body, request); !courses.ok()) return courses.failure();
  if (Status days_off = read_days_off(body, request.monday, problem); !days_off.ok())
    return days_off.failure();
  // The minimum gap and the run limit are read last, straight into problem.
  if (Status numbers = read_numbers(
          body, {{field_limit("ai_job", "min_gap_minutes"), "课间最少间隔", &problem.min_gap},
                 {field_limit("ai_job", "max_consecutive_minutes"), "连续学习上限",
                  &problem.max_consecutive}});
      !numbers.ok())
    return numbers.failure();
  // The note is optional: anything but text leaves it empty; otherwise it is trimmed and cut to
  // the note limit.
  if (field(body, "note").is_string())
    request.note = utf8_prefix(trim(body["note"].get<std::string>()),
                               most_items(field_limit("ai_job", "note")));
  return request;
}

}  // namespace tarnoveli::server::ai
