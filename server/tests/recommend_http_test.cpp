// Video-series recommendations against the real server with an operator-loaded catalogue folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "api_client.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// mkdtemp replaces the XXXXXX in place, hence pattern.data(), to make a new folder. Each file is
// written into it, and the caller removes the folder afterwards.
std::string catalogue_folder(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarnoveli-catalogue-XXXXXX").string();
  std::string folder = mkdtemp(pattern.data());
  for (const auto& [name, text] : files)
    std::ofstream(std::filesystem::path(folder) / name) << text;
  return folder;
}

}  // namespace

TEST(Recommend, AnswersTheCatalogueSeriesOfACourseToSignedInUsers) {
  // The catalogue comes in two shapes, an object with a series array and a bare array. Ids can be
  // numbers or texts, and a file that is not JSON does not stop the start.
  std::string folder = catalogue_folder({
      {"b.json",
       R"({"series":[{"id":7,"title":"英语儿歌","up_name":"乙","url":"https://b.example/e","courses":["英语"]}]})"},
      {"a.json",
       R"([{"id":"m1","title":"数学动画","up_name":"甲","url":"https://b.example/m1","courses":["数学"]}])"},
      {"notes.txt", "not a catalogue"},
  });
  ServerProcess server({.args = {"--catalogue-dir", folder}});
  Account account = register_account(server, "viewer");

  // A course name that only contains the catalogue's course still finds that series.
  Answer found =
      call(server, "GET",
           "/bilibili/recommend?course_name=%E4%B8%89%E5%B9%B4%E7%BA%A7%E6%95%B0%E5%AD%A6",
           account.access_token);  // 三年级数学
  ASSERT_EQ(found.status, 200) << found.text;
  // Each item holds id, url, title and up_name only, so the courses list is not answered.
  EXPECT_EQ(found.body["data"]["items"],
            json::parse(
                R"([{"id":"m1","url":"https://b.example/m1","title":"数学动画","up_name":"甲"}])"));
  Answer english = call(server, "GET", "/bilibili/recommend?course_name=%E8%8B%B1%E8%AF%AD",
                        account.access_token);
  // The numeric id from b.json stays a number in the answer.
  EXPECT_EQ(english.body["data"]["items"][0]["id"], 7);

  // A course that no entry lists gives an empty list, not an error.
  Answer none = call(server, "GET", "/bilibili/recommend?course_name=%E5%9B%B4%E6%A3%8B",
                     account.access_token);
  EXPECT_EQ(none.body["data"]["items"], json::array());
  // An empty course name is refused with 400, and a request without a token with 401.
  EXPECT_EQ(call(server, "GET", "/bilibili/recommend?course_name=", account.access_token).status,
            400);
  EXPECT_EQ(call(server, "GET", "/bilibili/recommend?course_name=%E8%8B%B1%E8%AF%AD", "").status,
            401);
  std::filesystem::remove_all(folder);
}

// Without --catalogue-dir the server starts and answers 200 with no items.
TEST(Recommend, AServerWithoutACatalogueAnswersNoSeries) {
  ServerProcess server;
  Account account = register_account(server, "empty");
  Answer answer = call(server, "GET", "/bilibili/recommend?course_name=%E6%95%B0%E5%AD%A6",
                       account.access_token);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["data"]["items"], json::array());
}

TEST(Recommend, ACatalogueWithAPlainHttpLinkStopsTheStart) {
  std::string folder = catalogue_folder(
      {{"bad.json",
        R"([{"id":1,"title":"T","up_name":"U","url":"http://b.example/x","courses":["数学"]}])"}});
  // A catalogue with an http link makes the server fail to start, and the ServerProcess
  // constructor throws.
  EXPECT_ANY_THROW(ServerProcess({.args = {"--catalogue-dir", folder}}));
  std::filesystem::remove_all(folder);
}
