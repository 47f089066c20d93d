#include "market/share_input.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "family/field_limits.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::market {

namespace {

constexpr const family::FieldLimit& share_lesson_minutes =
    family::field_limit("lesson", "duration_minutes");
constexpr const family::FieldLimit& share_lesson_points = family::field_limit("lesson", "points");
constexpr auto most_share_lesson_name =
    static_cast<std::size_t>(family::field_limit("lesson", "course_name").most);
constexpr auto most_share_title =
    static_cast<std::size_t>(family::field_limit("market_share", "title").most);
constexpr auto most_share_description =
    static_cast<std::size_t>(family::field_limit("market_share", "description").most);

// PostgreSQL would cut a text at a NUL, and a NUL-only name would pass as a name: refused alike on
// both databases, as the other endpoints do.
std::optional<std::string> optional_text(const Json& object, const char* key, std::size_t most) {
  const Json& value = field(object, key);
  if (!value.is_string()) return std::nullopt;
  if (value.get_ref<const std::string&>().find('\0') != std::string::npos)
    throw Refused{"文字不能含有 NUL 字符"};
  std::string text = trim(value.get<std::string>());
  if (text.empty()) return std::nullopt;
  return utf8_prefix(text, most);
}

bool is_web_address(const std::string& url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// One link as a share keeps it; nullopt when it has neither a web address nor a package.
std::optional<Json> share_link(const Json& link) {
  if (!link.is_object()) return std::nullopt;
  static const std::set<std::string> kinds = {"web", "bilibili", "app"};
  static const std::set<std::string> platforms = {"any", "pc", "android", "ios"};
  std::string kind = optional_text(link, "kind", 20).value_or("web");
  if (!kinds.count(kind)) kind = "web";
  std::string platform = optional_text(link, "platform", 20).value_or("any");
  if (!platforms.count(platform)) platform = "any";
  std::optional<std::string> url = optional_text(link, "url", 2000);
  if (url && !is_web_address(*url)) url.reset();
  const std::optional<std::string> package = optional_text(link, "app_package", 200);
  if (!url && !package) return std::nullopt;
  auto or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"kind", kind},
              {"platform", platform},
              {"title", optional_text(link, "title", 100).value_or("")},
              {"url", or_null(url)},
              {"app_package", or_null(package)},
              {"bvid", or_null(optional_text(link, "bvid", 20))}};
}

int whole(const Json& object, const char* key, int low, int high, const std::string& label) {
  std::optional<int> value = whole_within(field(object, key), low, high);
  if (!value)
    throw Refused{label + "需要是 " + std::to_string(low) + " 到 " + std::to_string(high) +
                  " 之间的整数"};
  return *value;
}

Json sent_lesson(const Json& lesson) {
  if (!lesson.is_object()) throw Refused{"课程需要是对象"};
  const std::optional<std::string> name =
      optional_text(lesson, "course_name", most_share_lesson_name);
  if (!name) throw Refused{"课程名称不能为空"};
  auto time = [&](const char* key) {
    const Json& value = field(lesson, key);
    if (!value.is_string()) throw Refused{*name + "：时间需要是 HH:MM"};
    return value.get<std::string>().substr(0, 5);
  };
  Json links = Json::array();
  const Json& sent = field(lesson, "course_links");
  if (sent.is_array()) {
    for (const Json& link : sent) {
      if (links.size() >= most_lesson_links) break;
      if (auto kept = share_link(link)) links.push_back(std::move(*kept));
    }
  }
  return Json{{"week_day", whole(lesson, "week_day", 1, 7, "星期")},
              {"course_name", *name},
              {"start_time", time("start_time")},
              {"end_time", time("end_time")},
              {"duration_minutes",
               whole(lesson, "duration_minutes", static_cast<int>(share_lesson_minutes.least),
                     static_cast<int>(share_lesson_minutes.most), "时长")},
              {"points", whole(lesson, "points", static_cast<int>(share_lesson_points.least),
                               static_cast<int>(share_lesson_points.most), "积分")},
              {"course_links", std::move(links)}};
}

std::vector<family::LessonInput> checked_form(const Json& lessons) {
  std::vector<family::LessonInput> out;
  for (const Json& l : lessons) {
    out.push_back(family::LessonInput{
        std::nullopt, std::nullopt, l["course_name"], l["week_day"].get<double>(), l["start_time"],
        l["end_time"], l["duration_minutes"].get<double>(), l["points"].get<double>()});
  }
  return out;
}

ShareInput read(const Json& body) {
  if (!body.is_object()) throw Refused{"请求需要是 JSON 对象"};
  ShareInput input;
  const Json& title = field(body, "title");
  if (title.is_string() && utf8_prefix(trim(title.get<std::string>()), most_share_title) !=
                               trim(title.get<std::string>()))
    throw Refused{"标题最多 " + std::to_string(most_share_title) + " 个字"};
  input.title = optional_text(body, "title", most_share_title).value_or("我的课表");
  const Json& description = field(body, "description");
  if (description.is_string() &&
      utf8_prefix(trim(description.get<std::string>()), most_share_description) !=
          trim(description.get<std::string>()))
    throw Refused{"说明最多 " + std::to_string(most_share_description) + " 个字"};
  input.description = optional_text(body, "description", most_share_description).value_or("");
  input.grade = optional_text(body, "grade", 20);
  input.week_plan_id = optional_text(body, "week_plan_id", 100);
  if (input.week_plan_id) return input;

  const Json& lessons = field(body, "lessons");
  if (!lessons.is_array() || lessons.empty()) throw Refused{"这个宝贝本周还没有课程"};
  if (lessons.size() > most_share_lessons)
    throw Refused{"一份课表最多 " + std::to_string(most_share_lessons) + " 节课"};
  for (const Json& lesson : lessons) input.lessons.push_back(sent_lesson(lesson));
  if (auto refusal = family::check_week(checked_form(input.lessons), {}, {}, "2000-01-03"))
    throw Refused{refusal->message};
  return input;
}

}  // namespace

Result<ShareInput> read_share_input(const Json& body) {
  return read_refusing([&] { return read(body); });
}

Result<Json> plan_snapshot(const std::vector<family::Lesson>& lessons,
                           const std::vector<CourseLinkRow>& links) {
  std::vector<const family::Lesson*> ordered;
  for (const family::Lesson& lesson : lessons) ordered.push_back(&lesson);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return std::tie(a->week_day, a->start_time) < std::tie(b->week_day, b->start_time);
  });
  if (ordered.size() > most_share_lessons)
    return Failure::invalid("一份课表最多 " + std::to_string(most_share_lessons) + " 节课");
  // Each stored lesson goes through the reader of a typed share, with its caps; a lesson with a
  // value no lesson can have (a day outside the week, say) is left out.
  Json out = Json::array();
  for (const family::Lesson* lesson : ordered) {
    Json course_links = Json::array();
    for (const CourseLinkRow& link : links) {
      if (course_links.size() >= most_lesson_links) break;
      if (lesson->course_id && link.course_id == *lesson->course_id)
        course_links.push_back(link.payload);
    }
    const Json stored{{"week_day", lesson->week_day},
                      {"course_name", lesson->course_name},
                      {"start_time", lesson->start_time},
                      {"end_time", lesson->end_time},
                      {"duration_minutes", lesson->duration_minutes},
                      {"points", lesson->points},
                      {"course_links", std::move(course_links)}};
    auto read = read_refusing([&] { return sent_lesson(stored); });
    if (read.ok()) out.push_back(std::move(read.value()));
  }
  return out;
}

Result<std::string> snapshot_text(const Json& lessons) {
  std::string text = Json{{"lessons", lessons}}.dump();
  if (text.size() > most_snapshot_bytes) return Failure::invalid("课表内容过多，无法分享");
  return text;
}

namespace {

std::optional<std::string> stored_text(const Json& object, const char* key) {
  const Json& value = field(object, key);
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

}  // namespace

Json read_snapshot(const std::string& text) {
  if (text.size() > most_snapshot_bytes) return Json{{"lessons", Json::array()}};
  Json snapshot = Json::parse(text, nullptr, false);
  return snapshot.is_object() ? snapshot : Json{{"lessons", Json::array()}};
}

std::vector<weeks::LessonInput> snapshot_lessons(const Json& snapshot) {
  std::vector<weeks::LessonInput> out;
  const Json& lessons = field(snapshot, "lessons");
  if (!lessons.is_array()) return out;
  for (const Json& l : lessons) {
    if (out.size() >= most_share_lessons) break;
    // A share stored before its lessons were checked may hold any number: such a lesson is left
    // out rather than cast, or written as a row the family's devices could never push again.
    const std::optional<int> day = whole_within(field(l, "week_day"), 1, 7);
    const std::optional<int> minutes =
        whole_within(field(l, "duration_minutes"), static_cast<int>(share_lesson_minutes.least),
                     static_cast<int>(share_lesson_minutes.most));
    const std::optional<int> points =
        whole_within(field(l, "points"), static_cast<int>(share_lesson_points.least),
                     static_cast<int>(share_lesson_points.most));
    if (!day || !minutes || !points) continue;
    weeks::LessonInput lesson;
    lesson.week_day = *day;
    lesson.course_name = stored_text(l, "course_name").value_or("");
    lesson.start_time = stored_text(l, "start_time").value_or("");
    lesson.end_time = stored_text(l, "end_time").value_or("");
    lesson.duration_minutes = *minutes;
    lesson.points = *points;
    const Json& links = field(l, "course_links");
    for (std::size_t i = 0; links.is_array() && i < links.size(); ++i) {
      if (lesson.links.size() >= most_lesson_links) break;
      const Json& link = links[i];
      lesson.links.push_back(weeks::LinkInput{
          stored_text(link, "kind").value_or("web"), stored_text(link, "platform").value_or("any"),
          stored_text(link, "title").value_or(""), stored_text(link, "url"),
          stored_text(link, "app_package"), stored_text(link, "bvid")});
    }
    out.push_back(std::move(lesson));
  }
  return out;
}

std::string content_fingerprint(const std::vector<family::LessonInput>& lessons) {
  std::vector<std::tuple<long long, std::string, std::string, std::string, double>> content;
  for (const family::LessonInput& l : lessons) {
    content.emplace_back(static_cast<long long>(l.week_day), l.course_name, l.start_time,
                         l.end_time, l.points);
  }
  std::sort(content.begin(), content.end());
  Json out = Json::array();
  for (const auto& [day, name, start, end, points] : content)
    out.push_back(Json::array({day, name, start, end, points}));
  return out.dump();
}

}  // namespace tarnoveli::server::market
