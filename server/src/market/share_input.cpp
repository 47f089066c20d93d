/*
 * Turns a posted share body, or a stored plan, into the snapshot JSON a share keeps, and reads
 * that snapshot back into week lessons. read_share_input trims and bounds the title, description,
 * grade and plan id. When no plan id is sent, it reads each lesson through sent_lesson and runs
 * the whole week through family::check_week. plan_snapshot sends stored lessons through the same
 * sent_lesson and drops the ones it refuses. snapshot_text and read_snapshot share the
 * most_snapshot_bytes bound, snapshot_lessons re-checks every stored number when reading back, and
 * content_fingerprint reduces lessons to a sorted, order-independent string.
 */
#include "market/share_input.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <tuple>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "family/field_limits.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::market {

namespace {

// The share caps come from the family field limits, so a shared lesson keeps the same bounds as a
// lesson typed into a family week.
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
Result<std::optional<std::string>> optional_text(const Json& object, const char* key,
                                                 std::size_t most) {
  const Json& value = field(object, key);
  // A missing or non-string value counts as absent, not as a refusal, so a wrong type reads like
  // an omitted field.
  if (!value.is_string()) return std::optional<std::string>();
  if (value.get_ref<const std::string&>().find('\0') != std::string::npos)
    return Failure::invalid("文字不能含有 NUL 字符");
  // The NUL check runs on the raw text, so a NUL anywhere is refused even if trimming or cutting
  // would remove it.
  std::string text = trim(value.get<std::string>());
  // A text that is blank after trimming is also absent, so the callers' value_or defaults apply to
  // it.
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(utf8_prefix(text, most));
}

// As optional_text, but a text longer than `most` is refused with `too_long` instead of cut.
Result<std::optional<std::string>> bounded_text(const Json& object, const char* key,
                                                std::size_t most, const std::string& too_long) {
  const Json& value = field(object, key);
  if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    // Compares the trimmed text with its own prefix; any difference means it is longer than
    // `most`. The refusal comes before optional_text's NUL check, so an over-long text containing
    // a NUL gets the too_long message.
    if (utf8_prefix(text, most) != text) return Failure::invalid(too_long);
  }
  return optional_text(object, key, most);
}

bool is_web_address(const std::string& url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Each text `key` of `object` into `into`, cut to `most`; refused at the first that holds a NUL.
struct TextField {
  // Each entry points at the caller's local optional, which read_texts overwrites, including with
  // nullopt when the key is absent.
  const char* key;
  std::size_t most;
  std::optional<std::string>* into;
};

// Stops at the first refusal; entries before it have already been written into their targets.
Status read_texts(const Json& object, std::initializer_list<TextField> texts) {
  for (const TextField& text : texts) {
    Result<std::optional<std::string>> read = optional_text(object, text.key, text.most);
    if (!read.ok()) return read.failure();
    *text.into = std::move(read.value());
  }
  return done();
}

// One link as a share keeps it; nullopt when it has neither a web address nor a package.
Result<std::optional<Json>> share_link(const Json& link) {
  // A link entry that is not an object is skipped quietly, not refused.
  if (!link.is_object()) return std::optional<Json>();
  static const std::set<std::string> kinds = {"web", "bilibili", "app"};
  static const std::set<std::string> platforms = {"any", "pc", "android", "ios"};
  std::optional<std::string> kind, platform, url, package, title, bvid;
  if (Status read = read_texts(link, {{"kind", 20, &kind},
                                      {"platform", 20, &platform},
                                      {"url", 2000, &url},
                                      {"app_package", 200, &package}});
      !read.ok())
    return read.failure();
  // An unknown or absent kind or platform falls back to a default instead of being refused; for
  // example, kind "ftp" becomes "web".
  if (!kind || !kinds.count(*kind)) kind = "web";
  if (!platform || !platforms.count(*platform)) platform = "any";
  // A non-http(s) address is dropped; if there is no app package either, the whole link is dropped
  // on the next line.
  if (url && !is_web_address(*url)) url.reset();
  if (!url && !package) return std::optional<Json>();
  // Title and bvid are read only for a link that is kept, so a NUL in a dropped link's title is
  // never refused.
  if (Status read = read_texts(link, {{"title", 100, &title}, {"bvid", 20, &bvid}}); !read.ok())
    return read.failure();
  auto or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  // The six fields are always present; absent url, package and bvid are written as JSON null, and
  // an absent title as an empty string.
  return std::optional<Json>(Json{{"kind", *kind},
                                  {"platform", *platform},
                                  {"title", title.value_or("")},
                                  {"url", or_null(url)},
                                  {"app_package", or_null(package)},
                                  {"bvid", or_null(bvid)}});
}

Result<int> whole(const Json& object, const char* key, int low, int high,
                  const std::string& label) {
  // Whether the value must be an integral number inside the bounds is decided by whole_within; any
  // nullopt it returns gets one message naming the field and its range.
  std::optional<int> value = whole_within(field(object, key), low, high);
  if (!value)
    return Failure::invalid(label + "需要是 " + std::to_string(low) + " 到 " +
                            std::to_string(high) + " 之间的整数");
  return *value;
}

Result<int> limited(const Json& object, const char* key, const family::FieldLimit& limit,
                    const std::string& label) {
  // The family limits are cast to int to fit whole's bounds.
  return whole(object, key, static_cast<int>(limit.least), static_cast<int>(limit.most), label);
}

// A clock time as a share keeps it: its first five characters.
Result<std::string> clock_time(const Json& lesson, const char* key, const std::string& name) {
  const Json& value = field(lesson, key);
  if (!value.is_string()) return Failure::invalid(name + "：时间需要是 HH:MM");
  // Only the type is checked here; "08:30:00" is kept as "08:30", and a string shorter than five
  // characters is kept whole.
  return value.get<std::string>().substr(0, 5);
}

Result<Json> sent_lesson(const Json& lesson) {
  if (!lesson.is_object()) return Failure::invalid("课程需要是对象");
  const Result<std::optional<std::string>> name =
      optional_text(lesson, "course_name", most_share_lesson_name);
  if (!name.ok()) return name.failure();
  // The name is checked before anything else in the lesson, so a nameless lesson is refused even
  // when its other fields are also wrong.
  if (!name.value()) return Failure::invalid("课程名称不能为空");
  Json links = Json::array();
  const Json& sent = field(lesson, "course_links");
  // A missing or non-array course_links leaves the lesson with no links rather than refusing it.
  if (sent.is_array()) {
    for (const Json& link : sent) {
      // The cap counts kept links only. Dropped links do not use up a place, and links after the
      // tenth kept one are neither read nor checked.
      if (links.size() >= most_lesson_links) break;
      Result<std::optional<Json>> kept = share_link(link);
      if (!kept.ok()) return kept.failure();
      if (kept.value()) links.push_back(std::move(*kept.value()));
    }
  }
  const Result<int> day = whole(lesson, "week_day", 1, 7, "星期");
  if (!day.ok()) return day.failure();
  // The lesson's name is passed in so a bad time refusal can say which lesson it belongs to.
  const Result<std::string> start = clock_time(lesson, "start_time", *name.value());
  if (!start.ok()) return start.failure();
  const Result<std::string> end = clock_time(lesson, "end_time", *name.value());
  if (!end.ok()) return end.failure();
  const Result<int> minutes = limited(lesson, "duration_minutes", share_lesson_minutes, "时长");
  if (!minutes.ok()) return minutes.failure();
  const Result<int> points = limited(lesson, "points", share_lesson_points, "积分");
  if (!points.ok()) return points.failure();
  return Json{{"week_day", day.value()},
              {"course_name", *name.value()},
              {"start_time", start.value()},
              {"end_time", end.value()},
              {"duration_minutes", minutes.value()},
              {"points", points.value()},
              {"course_links", std::move(links)}};
}

// Reads the fields without checks because it only receives lessons that sent_lesson has already
// built, so every key exists with the right type. The two leading fields are left empty.
std::vector<family::LessonInput> checked_form(const Json& lessons) {
  std::vector<family::LessonInput> out;
  for (const Json& l : lessons) {
    out.push_back(family::LessonInput{
        std::nullopt, std::nullopt, l["course_name"], l["week_day"].get<double>(), l["start_time"],
        l["end_time"], l["duration_minutes"].get<double>(), l["points"].get<double>()});
  }
  return out;
}

Result<Json> sent_lessons(const Json& body) {
  const Json& lessons = field(body, "lessons");
  // An array with no lessons gets the same refusal as a missing one.
  if (!lessons.is_array() || lessons.empty()) return Failure::invalid("这个宝贝本周还没有课程");
  // The count is checked before any lesson is read, so 101 lessons are refused even if some of
  // them would be dropped.
  if (lessons.size() > most_share_lessons)
    return Failure::invalid("一份课表最多 " + std::to_string(most_share_lessons) + " 节课");
  Json out = Json::array();
  for (const Json& lesson : lessons) {
    Result<Json> read = sent_lesson(lesson);
    if (!read.ok()) return read.failure();
    out.push_back(std::move(read.value()));
  }
  // Per-lesson checks cannot see clashes between lessons, so the whole week goes through the
  // family week rules once all lessons are read; the first refusal's message is passed on.
  if (auto refusal = family::check_week(checked_form(out), {}, {}, "2000-01-03"))
    return Failure::invalid(refusal->message);
  return out;
}

}  // namespace

Result<ShareInput> read_share_input(const Json& body) {
  if (!body.is_object()) return Failure::invalid("请求需要是 JSON 对象");
  const Result<std::optional<std::string>> title = bounded_text(
      body, "title", most_share_title, "标题最多 " + std::to_string(most_share_title) + " 个字");
  if (!title.ok()) return title.failure();
  const Result<std::optional<std::string>> description =
      bounded_text(body, "description", most_share_description,
                   "说明最多 " + std::to_string(most_share_description) + " 个字");
  if (!description.ok()) return description.failure();
  const Result<std::optional<std::string>> grade = optional_text(body, "grade", 20);
  if (!grade.ok()) return grade.failure();
  const Result<std::optional<std::string>> plan = optional_text(body, "week_plan_id", 100);
  if (!plan.ok()) return plan.failure();
  ShareInput input;
  // An absent or blank title becomes the default title, and an absent description becomes empty.
  input.title = title.value().value_or("我的课表");
  input.description = description.value().value_or("");
  input.grade = grade.value();
  input.week_plan_id = plan.value();
  // With a plan id, any lessons in the body are ignored without being read or checked; the caller
  // takes the lessons from that plan.
  if (input.week_plan_id) return input;
  Result<Json> lessons = sent_lessons(body);
  if (!lessons.ok()) return lessons.failure();
  input.lessons = std::move(lessons.value());
  return input;
}

Result<Json> plan_snapshot(const std::vector<family::Lesson>& lessons,
                           const std::vector<CourseLinkRow>& links) {
  std::vector<const family::Lesson*> ordered;
  for (const family::Lesson& lesson : lessons) ordered.push_back(&lesson);
  // Stable, so lessons with the same day and start keep their stored order. start_time is compared
  // as text.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return std::tie(a->week_day, a->start_time) < std::tie(b->week_day, b->start_time);
  });
  // Counts every stored lesson before any are dropped, so a plan of 101 lessons is refused even if
  // some would fail sent_lesson.
  if (ordered.size() > most_share_lessons)
    return Failure::invalid("一份课表最多 " + std::to_string(most_share_lessons) + " 节课");
  // Each stored lesson goes through the reader of a typed share, with its caps; a lesson with a
  // value no lesson can have (a day outside the week, say) is left out.
  Json out = Json::array();
  for (const family::Lesson* lesson : ordered) {
    Json course_links = Json::array();
    for (const CourseLinkRow& link : links) {
      if (course_links.size() >= most_lesson_links) break;
      // Links are matched by course id in the order given, first ten kept; a lesson without a
      // course id gets none.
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
    // Putting the stored lesson through the typed-share reader also passes its link payloads
    // through share_link again. A refused lesson is dropped, not reported, so the result may be an
    // empty array. No week-wide check_week runs on this path.
    Result<Json> read = sent_lesson(stored);
    if (read.ok()) out.push_back(std::move(read.value()));
  }
  return out;
}

Result<std::string> snapshot_text(const Json& lessons) {
  std::string text = Json{{"lessons", lessons}}.dump();
  // The bound is on the dumped byte length, including the {"lessons": ...} wrapper.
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
  // Checked before parsing, so an over-large stored text is never parsed.
  if (text.size() > most_snapshot_bytes) return Json{{"lessons", Json::array()}};
  // Parsed without exceptions. Text that fails to parse, or parses to something other than an
  // object, such as an array, reads as a share with no lessons.
  Json snapshot = Json::parse(text, nullptr, false);
  return snapshot.is_object() ? snapshot : Json{{"lessons", Json::array()}};
}

std::vector<weeks::LessonInput> snapshot_lessons(const Json& snapshot) {
  std::vector<weeks::LessonInput> out;
  const Json& lessons = field(snapshot, "lessons");
  // A snapshot without a lessons array writes no lessons.
  if (!lessons.is_array()) return out;
  for (const Json& l : lessons) {
    // The cap counts kept lessons, so skipped lessons do not use up any of the 100 places.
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
    // Missing texts become empty strings here rather than causing the lesson to be skipped; only
    // the three numbers decide whether a lesson is kept.
    lesson.course_name = stored_text(l, "course_name").value_or("");
    lesson.start_time = stored_text(l, "start_time").value_or("");
    lesson.end_time = stored_text(l, "end_time").value_or("");
    lesson.duration_minutes = *minutes;
    lesson.points = *points;
    const Json& links = field(l, "course_links");
    // Stored links are taken as they stand up to the cap, with kind and platform defaulted; their
    // values are not re-checked against the allowed sets here.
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
  // Duration and links are left out, so two weeks that differ only in those give the same
  // fingerprint.
  std::vector<std::tuple<long long, std::string, std::string, std::string, double>> content;
  for (const family::LessonInput& l : lessons) {
    // week_day is turned into an integer, so a day read as 3.0 compares equal to 3.
    content.emplace_back(static_cast<long long>(l.week_day), l.course_name, l.start_time,
                         l.end_time, l.points);
  }
  // Sorting makes the result independent of lesson order, and duplicates are kept. For example,
  // [Mon Math, Tue Art] and [Tue Art, Mon Math] give the same text.
  std::sort(content.begin(), content.end());
  Json out = Json::array();
  for (const auto& [day, name, start, end, points] : content)
    out.push_back(Json::array({day, name, start, end, points}));
  return out.dump();
}

}  // namespace tarnoveli::server::market
