// The video-series catalogue: which files are accepted, and which series a course name finds.
#include "catalogue/catalogue.hpp"

#include <gtest/gtest.h>

using namespace tarnoveli::server;
using namespace tarnoveli::server::catalogue;

namespace {

// Builds a valid one-series document in the {"series":[…]} form. The fields text is appended
// inside the series object after "courses", so a caller passes it with a leading comma; with "" it
// is the minimal accepted series.
std::string one_series(const std::string& fields) {
  return R"({"series":[{"id":1,"title":"T","up_name":"U","url":"https://b.example/x","courses":["数学"])" +
         fields + "}]}";
}

}  // namespace

// The table covers both accepted shapes, an object with a "series" list and a bare array. Every
// refusal must name the file as well as the problem.
TEST(Catalogue, RefusesSeriesItCannotServeSafely) {
  struct Case {
    std::string name;
    std::string text;
    std::string message_part;
  };
  const Case cases[] = {
      {"not JSON", "{oops", "is not JSON"},
      {"no list", R"({"items":[]})", "needs a list \"series\""},
      {"http link",
       R"({"series":[{"id":1,"title":"T","up_name":"U","url":"http://b.example/x","courses":["数学"]}]})",
       "series 1 needs an https:// url"},
      {"script link",
       R"j([{"id":1,"title":"T","up_name":"U","url":"javascript:alert(1)","courses":["数学"]}])j",
       "https://"},
      {"bare scheme", R"([{"id":1,"title":"T","up_name":"U","url":"https://","courses":["数学"]}])",
       "https://"},
      {"no id", R"([{"title":"T","up_name":"U","url":"https://b.example/x","courses":["数学"]}])",
       "needs an id"},
      {"no courses",
       R"([{"id":1,"title":"T","up_name":"U","url":"https://b.example/x","courses":[]}])",
       "\"courses\""},
      {"course not text",
       R"([{"id":1,"title":"T","up_name":"U","url":"https://b.example/x","courses":[3]}])",
       "not text"},
      {"title missing", R"([{"id":1,"up_name":"U","url":"https://b.example/x","courses":["a"]}])",
       "\"title\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the file name that failure messages quote.
    auto parsed = Catalogue::parse(c.text, "f.json");
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.failure().message.find(c.message_part), std::string::npos)
        << parsed.failure().message;
    EXPECT_NE(parsed.failure().message.find("f.json"), std::string::npos);
  }
  // A minimal valid series does parse, so each refusal above is caused by its one broken field.
  EXPECT_TRUE(Catalogue::parse(one_series(""), "f.json").ok());
}

TEST(Catalogue, MatchesCourseNamesByKeywordInCatalogueOrder) {
  // Ids may be text like "m1" or numbers like 2, and both are read back as the text of series.id.
  auto parsed = Catalogue::parse(R"({"series":[
    {"id":"m1","title":"数学动画","up_name":"甲","url":"https://b.example/m1","courses":["数学","奥数"]},
    {"id":2,"title":"英语儿歌","up_name":"乙","url":"https://b.example/e","courses":["英语"]},
    {"id":3,"title":"思维训练","up_name":"丙","url":"https://b.example/m2","courses":["数学"]}]})",
                                 "f.json");
  ASSERT_TRUE(parsed.ok()) << parsed.failure().message;
  Catalogue catalogue(parsed.value());
  struct Case {
    std::string name;
    std::vector<std::string> ids;
  };
  // A course name matches when it contains a whole course keyword, so "  三年级数学思维 " finds both 数学
  // series, in catalogue order. Names that are empty or only spaces match nothing, and "数" matches
  // nothing because it is only part of a keyword.
  const Case cases[] = {
      {"数学", {"m1", "3"}}, {"  三年级数学思维 ", {"m1", "3"}},
      {"奥数", {"m1"}},      {"少儿英语", {"2"}},
      {"围棋", {}},          {"", {}},
      {"   ", {}},           {"数", {}},  // a part of a keyword is no match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (const Series& series : catalogue.match(c.name)) ids.push_back(series.id);
    EXPECT_EQ(ids, c.ids);
  }
  // The second argument caps the number of results, so asking for one where two match returns one.
  EXPECT_EQ(catalogue.match("数学", 1).size(), 1u);
}
