// The statistics export of the real server: a real .xlsx read back with unzip, figures from the
// family rules, text never turned into formulas, the file name header, and who may download what.
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "api_client.hpp"
#include "server_process.hpp"
#include "workbook.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// Builds one create operation for a sync push. The op_id is made from type and id, so operations
// stay distinct as long as their ids do. Every operation carries the same fixed client timestamp.
json op(const std::string& type, const std::string& id, json payload) {
  payload["id"] = id;
  return {{"op_id", "op-" + type + "-" + id},
          {"entity_type", type},
          {"entity_id", id},
          {"action", "create"},
          {"payload", payload},
          {"base_revision", nullptr},
          {"client_ts", "2025-03-05T00:30:00.000Z"}};
}

// Every lesson belongs to child "kid" and runs 08:00 to 09:00, whatever its minutes. course_id is
// null, so the name comes only from course_name.
json lesson(const std::string& id, const std::string& plan, const std::string& date, int day,
            const std::string& name, int minutes, int points) {
  return op("lesson", id,
            {{"week_plan_id", plan},
             {"child_id", "kid"},
             {"lesson_date", date},
             {"week_day", day},
             {"course_id", nullptr},
             {"course_name", name},
             {"start_time", "08:00"},
             {"end_time", "09:00"},
             {"duration_minutes", minutes},
             {"points", points}});
}

void push_family(ServerProcess& server, const Account& account) {
  // Of the four lessons, only l1 and l3 get completions. Planned minutes are 45+30+60+60 = 195,
  // and completed ones are 45+60 = 105. The names of l1 and l2 look like spreadsheet formulas for
  // the injection check.
  json ops = json::array({
      op("child", "kid", {{"name", "小明"}}),
      op("week_plan", "p1",
         {{"child_id", "kid"}, {"week_start_date", "2025-02-24"}, {"status", "active"}}),
      op("week_plan", "p2",
         {{"child_id", "kid"}, {"week_start_date", "2025-03-03"}, {"status", "active"}}),
      lesson("l1", "p1", "2025-02-24", 1, "=1+1", 45, 10),
      lesson("l2", "p1", "2025-02-25", 2, "@SUM(A1)", 30, 5),
      lesson("l3", "p2", "2025-03-03", 1, "数学", 60, 8),
      lesson("l4", "p2", "2025-03-04", 2, "数学", 60, 8),
      op("lesson_completion", "d1",
         {{"lesson_id", "l1"}, {"completed_at", "2025-02-24T01:00:00.000Z"}}),
      op("lesson_completion", "d3",
         {{"lesson_id", "l3"}, {"completed_at", "2025-03-03T01:00:00.000Z"}}),
  });
  json body = {{"device_id", "device-1"}, {"operations", ops}};
  Answer pushed = call(server, "POST", "/sync/push", account.access_token, &body);
  ASSERT_EQ(pushed.status, 200) << pushed.text;
}

// The number in one cell of a sheet's XML, or "" when the cell holds none.
std::string number_at(const std::string& sheet, const std::string& cell) {
  std::smatch match;
  // The cell reference is joined into the pattern unescaped. The value must directly follow the
  // opening tag, and the tag's other attributes are skipped.
  std::regex pattern("<c r=\"" + cell + "\"[^>]*><v>([^<]*)</v>");
  return std::regex_search(sheet, match, pattern) ? match[1].str() : "";
}

// Each test gets its own server from a fresh fixture.
class ExportTest : public ::testing::Test {
 protected:
  ServerProcess server;
};

}  // namespace

TEST_F(ExportTest, WritesTheFigures) {
  Account account = register_account(server, "exporter");
  push_family(server, account);
  // The custom range covers both plan weeks, 2025-02-24 to 2025-03-09, so all four lessons count.
  Answer answer =
      call(server, "GET", "/children/kid/stats/export?period=custom&from=2025-02-24&to=2025-03-09",
           account.access_token);
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.content_type,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // The test client hands header values over percent-decoded; the browser journey reads the
  // encoded name through the download itself.
  EXPECT_EQ(answer.headers.find("Content-Disposition")->second,
            "attachment; filename=\"stats-custom.xlsx\"; "
            "filename*=UTF-8''小明-成长报告-2025-02-24至2025-03-09.xlsx");

  // Overview: planned 4, completed 2, rate 50, minutes 195 / 105.
  const std::string overview = part_of(answer.text, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(number_at(overview, "B6"), "4");
  EXPECT_EQ(number_at(overview, "B7"), "2");
  EXPECT_EQ(number_at(overview, "B8"), "50");
  EXPECT_EQ(number_at(overview, "B9"), "195");
  EXPECT_EQ(number_at(overview, "B10"), "105");
  // The finished week 2025-02-24 settled at 1 of 2 done: rate 50, -10 points.
  const std::string weeks = part_of(answer.text, "xl/worksheets/sheet4.xml");
  EXPECT_EQ(number_at(weeks, "D2"), "50");
  EXPECT_EQ(number_at(weeks, "E2"), "-10");

  // Course names that look like formulas are plain strings: no sheet holds a formula.
  const std::string strings = part_of(answer.text, "xl/sharedStrings.xml");
  EXPECT_NE(strings.find("=1+1"), std::string::npos);
  EXPECT_NE(strings.find("@SUM(A1)"), std::string::npos);
  // All five sheets must exist and none may contain a formula element.
  for (int sheet = 1; sheet <= 5; ++sheet) {
    std::string xml = part_of(answer.text, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
    EXPECT_FALSE(xml.empty()) << sheet;
    EXPECT_EQ(xml.find("<f>"), std::string::npos) << sheet;
  }
}

TEST_F(ExportTest, ListsTheLessonsInDateOrder) {
  Account account = register_account(server, "orderly");
  push_family(server, account);
  // stored last, dated and timed first
  json early = lesson("early", "p1", "2025-02-24", 1, "英语", 25, 3);
  early["payload"]["start_time"] = "07:00";
  early["payload"]["end_time"] = "07:25";
  json body = {{"device_id", "device-1"}, {"operations", json::array({early})}};
  ASSERT_EQ(call(server, "POST", "/sync/push", account.access_token, &body).status, 200);
  Answer answer =
      call(server, "GET", "/children/kid/stats/export?period=custom&from=2025-02-24&to=2025-03-09",
           account.access_token);
  ASSERT_EQ(answer.status, 200) << answer.text;
  // the minutes column of 课次明细, row by row: 02-24 07:00, 02-24 08:00, 02-25, 03-03, 03-04
  const std::string sheet = part_of(answer.text, "xl/worksheets/sheet5.xml");
  std::vector<std::string> minutes;
  // Row 1 holds headers, so rows 2 to 6 are the five lessons. Their minutes come out as 25, 45,
  // 30, 60, 60 in date and time order.
  for (int row = 2; row <= 6; ++row) minutes.push_back(number_at(sheet, "E" + std::to_string(row)));
  EXPECT_EQ(minutes, (std::vector<std::string>{"25", "45", "30", "60", "60"}));
}

TEST_F(ExportTest, RefusesBadRequestsAndOtherFamilies) {
  Account owner = register_account(server, "owner");
  // A second account on its own device. It is a separate family, so its token must not reach the
  // owner's child.
  Account other = register_account(server, "other", "device-2");
  push_family(server, owner);
  struct Case {
    std::string name, query, token;
    int status;
  };
  const Case cases[] = {
      {"another family's child", "period=week&from=2025-03-03&to=2025-03-09", other.access_token,
       404},
      {"no token", "period=week&from=2025-03-03&to=2025-03-09", "", 401},
      {"unknown period", "period=day&from=2025-03-03&to=2025-03-09", owner.access_token, 400},
      {"start after end", "period=custom&from=2025-03-10&to=2025-03-09", owner.access_token, 400},
      {"empty start", "period=custom&from=&to=2025-03-09", owner.access_token, 400},
      {"no such day", "period=custom&from=2025-02-30&to=2025-03-09", owner.access_token, 400},
  };
  for (const Case& c : cases) {
    Answer answer = call(server, "GET", "/children/kid/stats/export?" + c.query, c.token);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.text;
    // Refusals of a file download still come back as a JSON envelope, never as a spreadsheet.
    EXPECT_EQ(answer.content_type.rfind("application/json", 0), 0u) << c.name;
  }
}
