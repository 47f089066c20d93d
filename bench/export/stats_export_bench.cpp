// The statistics export of a year of lessons (rules, workbook, file read back) against
// libxlsxwriter writing the same cells directly from figures computed beforehand. Prints the
// medians and their ratio; the goal is within 1.5.
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "core/calendar.hpp"
#include "export/stats_workbook.hpp"
#include "family/point_rules.hpp"
#include "family/week_rules.hpp"

using namespace tarnoveli::server;
using nlohmann::json;

namespace {

// Three parallel vectors: index i of types, ids and texts together make one stored row, so every
// add must push to all three.
struct Payloads {
  std::vector<std::string> types, ids, texts;
};

// Builds a year of data for one child: one category, four courses and 52 weekly plans of 7 days by
// 4 slots. That is 52 × 28 = 1456 lessons, of which 988 get a completion record.
family::FamilyRows year_of_rows() {
  Payloads p;
  // Payloads are dumped to JSON text as they are added, so the rows reach family_rows as text, the
  // same form they have in StoredRow.
  auto add = [&](std::string type, std::string id, json payload) {
    p.types.push_back(std::move(type));
    p.ids.push_back(std::move(id));
    p.texts.push_back(payload.dump());
  };
  add("child", "k", {{"name", "小明"}});
  add("course_category", "cat", {{"name", "数学类"}});
  // Courses co0 to co3. Odd c point at category "cat" and even c carry an empty category_id, so
  // the category sheet sees both linked and unlinked courses.
  for (int c = 0; c < 4; ++c)
    add("course", "co" + std::to_string(c),
        {{"name", "课程"}, {"category_id", c % 2 ? "cat" : ""}});
  std::string monday = "2025-01-06";
  // monday moves on seven days with each week, so plan p0 starts on the first Monday and each
  // later plan starts a week after the one before.
  for (int week = 0; week < 52; ++week, monday = calendar::add_days(monday, 7)) {
    const std::string plan = "p" + std::to_string(week);
    add("week_plan", plan, {{"child_id", "k"}, {"week_start_date", monday}, {"status", "active"}});
    for (int day = 1; day <= 7; ++day) {
      for (int slot = 0; slot < 4; ++slot) {
        // Lesson ids join plan, day and slot, for example "p3-5-2", so they are unique across the
        // year; the slot also picks the course co0 to co3.
        const std::string id = plan + "-" + std::to_string(day) + "-" + std::to_string(slot);
        add("lesson", id,
            {{"week_plan_id", plan},
             {"child_id", "k"},
             {"lesson_date", calendar::add_days(monday, day - 1)},
             {"week_day", day},
             {"course_id", "co" + std::to_string(slot)},
             {"course_name", "课程" + std::to_string(slot)},
             {"start_time", "08:00"},
             {"end_time", "08:45"},
             {"duration_minutes", 45},
             {"points", 2}});
        // A slot is left open when day + slot is a multiple of 3. Per week that is 9 of the 28
        // pairs: (1,2), (2,1), (3,0), (3,3), (4,2), (5,1), (6,0), (6,3) and (7,2). That leaves 19
        // completions a week.
        if ((day + slot) % 3 != 0)
          add("lesson_completion", "d-" + id,
              {{"lesson_id", id}, {"completed_at", "2025-06-01T02:00:00.000Z"}});
      }
    }
  }
  std::vector<family::StoredRow> stored;
  for (std::size_t i = 0; i < p.types.size(); ++i)
    stored.push_back({p.types[i], p.ids[i], p.texts[i]});
  // The parallel vectors are zipped into StoredRow values and handed to family::family_rows, whose
  // result both timed paths read.
  return family::family_rows(stored);
}

using Cell = std::variant<std::string, double>;
using Sheet = std::pair<std::string, std::vector<std::vector<Cell>>>;

// The cells of the export, computed once outside the timing.
std::vector<Sheet> cells_of(const family::FamilyRows& rows, const exports::StatsRequest& r) {
  // range_stats runs here, before any timing, so the direct path pays only for writing cells.
  const family::RangeStats s = family::range_stats(rows, r.child_id, r.from, r.to);
  std::vector<Sheet> sheets;
  // Cell holds only text or double, so every count is converted to double here.
  sheets.push_back({"概览",
                    {{"项目", "数值"},
                     {"宝贝", "小明"},
                     {"统计周期", "本年"},
                     {"开始日期", r.from},
                     {"结束日期", r.to},
                     {"计划课次", double(s.planned)},
                     {"已完成课次", double(s.completed)},
                     {"完成率(%)", double(s.rate)},
                     {"计划分钟", s.planned_minutes},
                     {"完成分钟", s.completed_minutes}}});
  // Each table's first row is its header, and the data rows follow in the order the stats give
  // them.
  Sheet courses{"按课程", {{"课程", "计划", "完成", "积分"}}};
  for (const auto& c : s.by_course)
    courses.second.push_back({c.course_name, double(c.planned), double(c.completed), c.points});
  sheets.push_back(courses);
  Sheet categories{"按分类", {{"分类", "计划", "完成"}}};
  for (const auto& c : s.by_category)
    categories.second.push_back({c.category_name, double(c.planned), double(c.completed)});
  sheets.push_back(categories);
  Sheet weeks{"周成就", {{"周一", "计划", "完成", "完成率(%)", "积分变动"}}};
  // Weekly settlements are keyed by r.today, not by the from and to dates that the other sheets
  // use.
  for (const auto& a : family::weekly_settlements(rows, r.child_id, r.today)) {
    weeks.second.push_back({a.week_start_date, double(a.planned), double(a.completed),
                            double(a.rate), double(a.points_change)});
  }
  sheets.push_back(weeks);
  Sheet lessons{"课次明细", {{"日期", "开始", "结束", "课程", "分钟", "积分", "完成"}}};
  // Each entry is a lesson pointer and a done flag; the flag becomes one of two text values in the
  // last column.
  for (const auto& [l, done] : family::lessons_in_range(rows, r.child_id, r.from, r.to)) {
    lessons.second.push_back({l->lesson_date, l->start_time, l->end_time, l->course_name,
                              l->duration_minutes, l->points, done ? "是" : "否"});
  }
  sheets.push_back(lessons);
  return sheets;
}

// Writes the prepared cells with libxlsxwriter, then reads the file back and deletes it, so this
// side also pays for the file read the export does. The process id in the name keeps parallel runs
// from sharing a path.
std::string write_directly(const std::vector<Sheet>& sheets) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("bench-direct-" + std::to_string(getpid()) + ".xlsx"))
                               .string();
  lxw_workbook* book = workbook_new(path.c_str());
  for (const auto& [name, table] : sheets) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, name.c_str());
    // Row and column are the positions in the table. Rows can differ in width, so each row uses
    // its own size.
    for (lxw_row_t row = 0; row < table.size(); ++row) {
      for (lxw_col_t col = 0; col < table[row].size(); ++col) {
        // Each cell is written according to the type it holds: strings as text, everything else as
        // a number.
        if (const auto* text = std::get_if<std::string>(&table[row][col])) {
          worksheet_write_string(sheet, row, col, text->c_str(), nullptr);
        } else {
          worksheet_write_number(sheet, row, col, std::get<double>(table[row][col]), nullptr);
        }
      }
    }
  }
  // libxlsxwriter writes the file to disk only at workbook_close, so the read below must come
  // after it.
  workbook_close(book);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// Makes one untimed warm-up call, then times each round and returns the middle of the sorted
// times. With 15 rounds that is index 7, the eighth of fifteen.
double median_ms(int rounds, const std::function<std::size_t()>& work) {
  work();  // warm-up
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    // An empty result is only reported. Its time is still recorded, so such a round still counts
    // in the median.
    if (work() == 0) std::fprintf(stderr, "empty file\n");
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const family::FamilyRows rows = year_of_rows();
  const exports::StatsRequest request{"k", "year", "2025-01-01", "2025-12-31", "2026-01-10"};
  // The direct writer's cells are computed once here, outside median_ms.
  const std::vector<Sheet> sheets = cells_of(rows, request);
  // The byte count of the export is the value median_ms checks against zero.
  const double exportMs =
      median_ms(15, [&] { return exports::stats_workbook(rows, request).value().size(); });
  const double directMs = median_ms(15, [&] { return write_directly(sheets).size(); });
  std::printf("statistics export of one year (%zu lessons), median of 15:\n", rows.lessons.size());
  // A ratio above 1 means the export is slower than writing the same cells directly.
  std::printf(
      "  export %.1f ms, libxlsxwriter writing the same cells %.1f ms, ratio %.2f (goal within "
      "1.5)\n",
      exportMs, directMs, exportMs / directMs);
}
