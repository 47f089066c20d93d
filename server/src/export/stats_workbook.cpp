/*
 * Builds the statistics workbook in a temporary file and then reads that file back as the response
 * bytes. TempFile owns the path and removes the file. Workbook owns the libxlsxwriter handle.
 * Sheet tracks the next cell of one worksheet. The Workbook lives in an inner block so that it is
 * closed before the file is read, while the TempFile outlives it. Five sheets are written from the
 * family rules' figures: overview, by course, by category, weekly settlements and lesson details.
 */
#include "export/stats_workbook.hpp"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

#include "core/text.hpp"
#include "family/point_rules.hpp"
#include "family/week_rules.hpp"

namespace tarnoveli::server::exports {

namespace {

// A file of our own in the temporary folder, removed when done: the library writes only to files.
class TempFile {
 public:
  TempFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnoveli-export-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp fills in the XXXXXX in place, so name must be a writable NUL-terminated copy. The
    // descriptor is closed so that the library can reopen the file by its path.
    int fd = mkstemp(name.data());
    if (fd >= 0) {
      close(fd);
      // path_ stays empty when creation fails; stats_workbook reads that as failure and the
      // destructor then removes nothing.
      path_ = name.data();
    }
  }
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Owns the workbook until close() writes it; a workbook left open is closed (and freed) anyway.
class Workbook {
 public:
  explicit Workbook(const std::string& path) : book_(workbook_new(path.c_str())) {}
  ~Workbook() {
    if (book_ != nullptr) workbook_close(book_);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  lxw_workbook* get() const { return book_; }
  bool close() {
    lxw_error error = workbook_close(book_);
    // Cleared whether or not closing succeeded, so the destructor does not close the workbook a
    // second time.
    book_ = nullptr;
    return error == LXW_NO_ERROR;
  }

 private:
  lxw_workbook* book_;
};

class Sheet {
 public:
  // row_ and col_ point at the next cell, both zero-based. Every Sheet of a workbook is given the
  // same bold format.
  Sheet(lxw_workbook* book, const char* name, lxw_format* bold)
      : sheet_(workbook_add_worksheet(book, name)), bold_(bold) {}

  void head(std::initializer_list<const char*> titles) {
    lxw_col_t col = 0;
    // head keeps its own column counter and leaves col_ as it was, then moves row_ below the
    // titles.
    for (const char* title : titles) worksheet_write_string(sheet_, row_, col++, title, bold_);
    ++row_;
  }
  // A cell holds at most 32,767 characters; libxlsxwriter leaves a longer text out altogether.
  Sheet& text(const std::string& value) {
    constexpr std::size_t most_cell_characters = 32'767;
    worksheet_write_string(sheet_, row_, col_++, utf8_prefix(value, most_cell_characters).c_str(),
                           nullptr);
    return *this;
  }
  Sheet& number(double value) {
    worksheet_write_number(sheet_, row_, col_++, value, nullptr);
    return *this;
  }
  void end_row() {
    ++row_;
    col_ = 0;
  }
  void widths(double width, lxw_col_t columns) {
    // columns is a count: widths(18, 2) sets columns 0 and 1.
    worksheet_set_column(sheet_, 0, columns - 1, width, nullptr);
  }

 private:
  lxw_worksheet* sheet_;
  lxw_format* bold_;
  lxw_row_t row_ = 0;
  lxw_col_t col_ = 0;
};

std::string child_name(const family::FamilyRows& rows, const std::string& id) {
  const family::Child* child = rows.child(id);
  // An unknown child gives an empty name rather than a failure.
  return child == nullptr ? "" : child->name;
}

const char* period_word(const std::string& period) {
  if (period == "week") return "本周";
  if (period == "month") return "本月";
  if (period == "year") return "本年";
  // custom, or any other value, reads as the chosen span.
  return "所选时段";
}

void write_overview(Sheet& sheet, const family::FamilyRows& rows, const StatsRequest& request,
                    const family::RangeStats& stats) {
  sheet.widths(18, 2);
  sheet.head({"项目", "数值"});
  sheet.text("宝贝").text(child_name(rows, request.child_id)).end_row();
  sheet.text("统计周期").text(period_word(request.period)).end_row();
  sheet.text("开始日期").text(request.from).end_row();
  sheet.text("结束日期").text(request.to).end_row();
  sheet.text("计划课次").number(static_cast<double>(stats.planned)).end_row();
  sheet.text("已完成课次").number(static_cast<double>(stats.completed)).end_row();
  sheet.text("完成率(%)").number(stats.rate).end_row();
  sheet.text("计划分钟").number(stats.planned_minutes).end_row();
  sheet.text("完成分钟").number(stats.completed_minutes).end_row();
}

}  // namespace

Result<std::string> stats_workbook(const family::FamilyRows& rows, const StatsRequest& request) {
  TempFile file;
  // Without a temporary file the export ends before any figure is computed.
  if (file.path().empty()) return Failure::internal("导出文件无法创建");
  const family::RangeStats stats =
      family::range_stats(rows, request.child_id, request.from, request.to);
  {
    Workbook book(file.path());
    // A null handle from workbook_new ends the export here; the destructor then skips it.
    if (book.get() == nullptr) return Failure::internal("导出文件无法创建");
    lxw_format* bold = workbook_add_format(book.get());
    format_set_bold(bold);

    Sheet overview(book.get(), "概览", bold);
    write_overview(overview, rows, request, stats);

    Sheet courses(book.get(), "按课程", bold);
    courses.widths(14, 4);
    courses.head({"课程", "计划", "完成", "积分"});
    for (const family::CourseTally& c : stats.by_course) {
      courses.text(c.course_name)
          .number(static_cast<double>(c.planned))
          .number(static_cast<double>(c.completed))
          .number(c.points)
          .end_row();
    }

    Sheet categories(book.get(), "按分类", bold);
    categories.widths(14, 3);
    categories.head({"分类", "计划", "完成"});
    for (const family::CategoryTally& c : stats.by_category) {
      categories.text(c.category_name)
          .number(static_cast<double>(c.planned))
          .number(static_cast<double>(c.completed))
          .end_row();
    }

    Sheet weeks(book.get(), "周成就", bold);
    weeks.widths(14, 5);
    weeks.head({"周一", "计划", "完成", "完成率(%)", "积分变动"});
    for (const family::Achievement& a :
         family::weekly_settlements(rows, request.child_id, request.today)) {
      // Only weeks whose start date lies between from and to, both included and compared as text,
      // are written.
      if (a.week_start_date < request.from || a.week_start_date > request.to) continue;
      weeks.text(a.week_start_date)
          .number(static_cast<double>(a.planned))
          .number(static_cast<double>(a.completed))
          .number(a.rate)
          .number(a.points_change)
          .end_row();
    }

    Sheet lessons(book.get(), "课次明细", bold);
    lessons.widths(12, 7);
    lessons.head({"日期", "开始", "结束", "课程", "分钟", "积分", "完成"});
    // A parent reads the period's lessons in date and time order, not in the order they are stored.
    auto in_range = family::lessons_in_range(rows, request.child_id, request.from, request.to);
    // Times compare as text, so 09:00 sorts before 10:00 only when both are zero-padded. The
    // stable sort keeps the returned order among lessons with the same date, start and end.
    std::stable_sort(in_range.begin(), in_range.end(), [](const auto& a, const auto& b) {
      return std::tie(a.lesson->lesson_date, a.lesson->start_time, a.lesson->end_time) <
             std::tie(b.lesson->lesson_date, b.lesson->start_time, b.lesson->end_time);
    });
    for (const auto& [lesson, done] : in_range) {
      lessons.text(lesson->lesson_date)
          .text(lesson->start_time)
          .text(lesson->end_time)
          .text(lesson->course_name)
          .number(lesson->duration_minutes)
          .number(lesson->points)
          .text(done ? "是" : "否")
          .end_row();
    }
    // A failed close is reported before the file is ever read.
    if (!book.close()) return Failure::internal("导出文件无法写入");
  }
  // Read after the inner block, so the workbook has been closed and written by now.
  std::ifstream in(file.path(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty read is taken as failure rather than sent as a file.
  if (bytes.empty()) return Failure::internal("导出文件无法读取");
  return bytes;
}

std::string stats_file_name(const family::FamilyRows& rows, const StatsRequest& request) {
  // The name travels in a header: cut, so that a long stored name cannot make it too large.
  std::string name = utf8_prefix(child_name(rows, request.child_id), max_file_name_characters);
  // Characters that no file system takes in a name.
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|' || static_cast<unsigned char>(c) < 0x20) {
      // Bytes are tested one by one, and every byte of a multibyte UTF-8 character is 0x80 or
      // above, so non-ASCII names keep their characters.
      c = '_';
    }
  }
  // With an empty name, the leading dash is dropped and the file name starts with the report word.
  return (name.empty() ? "" : name + "-") + "成长报告-" + request.from + "至" + request.to +
         ".xlsx";
}

}  // namespace tarnoveli::server::exports
