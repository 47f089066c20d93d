/*
 * Interprets a free-text note by splitting it into clauses at Chinese or ASCII punctuation and
 * line breaks, then matching keywords in each clause. A clause can set the no-repeat flag, add
 * course names to first, and mark weekdays off when it both names days and contains a refusal; one
 * clause may do several of these. Each recognised rule adds a summary line to understood, and a
 * clause that matched nothing goes to ignored as written.
 */
#include "ai/note_reader.hpp"

#include <algorithm>
#include <string_view>

#include "core/text.hpp"

namespace tarnoveli::server::ai {

namespace {

constexpr std::string_view clause_ends[] = {"，", ",",  "。", "；", ";", "！",
                                            "!",  "？", "?",  "\n", "\r"};
constexpr std::string_view day_prefixes[] = {"周", "星期", "礼拜"};
constexpr std::string_view day_names[] = {"一", "二", "三", "四", "五", "六", "日", "天"};
constexpr std::string_view refusals[] = {"不",   "没空", "没时间", "休息",
                                         "有事", "忙",   "出去",   "外出"};
constexpr std::string_view weekday_labels[] = {"",     "周一", "周二", "周三",
                                               "周四", "周五", "周六", "周日"};

// From the current position it finds the nearest of all clause ends, cuts there and moves past
// that separator's byte width; pieces empty after trimming are dropped, so "周三没空,,周五" gives two
// clauses.
std::vector<std::string> clauses(const std::string& note) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= note.size()) {
    std::size_t cut = std::string::npos, width = 0;
    for (std::string_view end : clause_ends) {
      const std::size_t at = note.find(end, from);
      if (at < cut) {
        cut = at;
        width = end.size();
      }
    }
    // When no end is found, cut is npos and the substring runs to the end, giving the last clause
    // before the loop stops.
    std::string part = trim(std::string_view(note).substr(from, cut - from));
    if (!part.empty()) out.push_back(std::move(part));
    if (cut == std::string::npos) break;
    from = cut + width;
  }
  return out;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Weekdays named in a clause: "周三", "星期六", also lists such as "周二、四".
std::vector<int> named_days(const std::string& clause) {
  std::vector<int> days;
  for (std::string_view prefix : day_prefixes) {
    // At each occurrence of a prefix it reads as many day characters as follow, each optionally
    // after "、"; a day already found is not added again.
    for (std::size_t at = clause.find(prefix); at != std::string::npos;
         at = clause.find(prefix, at + 1)) {
      std::size_t next = at + prefix.size();
      while (next < clause.size()) {
        bool matched = false;
        for (int i = 0; i < 8; ++i) {
          if (clause.compare(next, day_names[i].size(), day_names[i]) == 0) {
            const int day = std::min(i + 1, 7);  // 日 and 天 are both Sunday
            if (std::find(days.begin(), days.end(), day) == days.end()) days.push_back(day);
            next += day_names[i].size();
            matched = true;
            break;
          }
        }
        if (!matched) break;
        // "、" is three bytes in UTF-8, hence the width 3.
        if (clause.compare(next, 3, "、") == 0) next += 3;  // "周二、四"
      }
    }
  }
  // Sorted so the summary line lists days in weekday order.
  std::sort(days.begin(), days.end());
  return days;
}

}  // namespace

// Names go into first as course_names spells them, so callers pass the request's own names.
NoteReading read_note(const std::string& note, const std::vector<std::string>& course_names) {
  NoteReading reading;
  for (const std::string& clause : clauses(note)) {
    bool understood = false;
    if (contains(clause, "避免连续") || contains(clause, "不要连续") ||
        contains(clause, "别连续")) {
      reading.no_repeat_in_a_row = true;
      reading.understood.push_back("同一门课不连着上");
      understood = true;
    }
    // Matching courses are added in course_names order, not in the order written, and a name
    // already in first is skipped.
    if (contains(clause, "优先")) {
      for (const std::string& name : course_names) {
        if (name.empty() || !contains(clause, name)) continue;
        if (std::find(reading.first.begin(), reading.first.end(), name) != reading.first.end())
          continue;
        reading.first.push_back(name);
        reading.understood.push_back("「" + name + "」优先安排");
        understood = true;
      }
    }
    const std::vector<int> days = named_days(clause);
    // "有钢琴课": the day is taken by something else.
    const bool refused =
        std::any_of(std::begin(refusals), std::end(refusals),
                    [&](std::string_view word) { return contains(clause, word); }) ||
        (contains(clause, "有") && contains(clause, "课"));
    // Both are needed: "周三" alone or "没空" alone marks no day.
    if (!days.empty() && refused) {
      std::string line;
      for (int day : days) {
        reading.day_off[day] = true;
        if (!line.empty()) line += "、";
        line += weekday_labels[day];
      }
      reading.understood.push_back(line + "不排课");
      understood = true;
    }
    // Only clauses with no recognised rule are handed back.
    if (!understood) reading.ignored.push_back(clause);
  }
  return reading;
}

}  // namespace tarnoveli::server::ai
