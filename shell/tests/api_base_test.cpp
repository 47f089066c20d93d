/*
 * Checks how get_api_base chooses the API base address from three sources the test supplies: a
 * lookup for the TARNOVELI_API_BASE environment variable, the argument list and a fixed default. A
 * table of cases runs each combination through sources_for and compares the whole JSON answer. A
 * second test changes the variable between calls to show the sources are read again on each call.
 */
#include "lib/api_base.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/json.h"

namespace tarnoveli::shell {
namespace {

// Expected whenever neither the variable nor a usable --api-base= argument gives a value.
constexpr const char* kDefault = "https://api.default.example/api/v1";

struct Case {
  const char* name;
  std::optional<std::string> env;  // TARNOVELI_API_BASE; nullopt = unset
  std::vector<std::string> args;   // after the program path
  std::string expected;
};

// The lookup answers the case's value only for the exact variable name and nullopt for any other
// name. The argument list starts with a program path so the case's arguments come after it, as on
// a real command line.
ApiBaseSources sources_for(const Case& c) {
  std::vector<std::string> args{"/usr/bin/tarnoveli"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  return {[env = c.env](const char* name) -> std::optional<std::string> {
            return std::string(name) == "TARNOVELI_API_BASE" ? env : std::nullopt;
          },
          [args] { return args; }, kDefault};
}

TEST(ApiBase, ResolvesEnvironmentThenOptionThenDefault) {
  const std::vector<Case> cases{
      {"environment beats the option",
       "https://env.example/api/v1",
       {"--api-base=https://arg.example/api/v1"},
       "https://env.example/api/v1"},
      {"empty environment falls through",
       "",
       {"--api-base=https://arg.example/api/v1"},
       "https://arg.example/api/v1"},
      {"environment that is not UTF-8 falls through",
       std::string("\xff\xfe"),
       {"--api-base=http://a/api/v1"},
       "http://a/api/v1"},
      {"bare option gives the default", std::nullopt, {"--api-base="}, kDefault},
      {"empty first option hides a later one",
       std::nullopt,
       {"--api-base=", "--api-base=https://b/api/v1"},
       kDefault},
      {"first of two options wins",
       std::nullopt,
       {"--api-base=https://a/api/v1", "--api-base=https://b/api/v1"},
       "https://a/api/v1"},
      {"other letter case is not the option",
       std::nullopt,
       {"--API-BASE=https://a/api/v1"},
       kDefault},
      {"split option is not recognised",
       std::nullopt,
       {"--api-base", "https://a/api/v1"},
       kDefault},
      {"option must start the argument", std::nullopt, {" --api-base=https://a/api/v1"}, kDefault},
      {"blanks and slash are kept",
       std::nullopt,
       {"--api-base= http://a/api/v1/ "},
       " http://a/api/v1/ "},
      {"environment value kept unchanged", " https://env/ ", {}, " https://env/ "},
      {"nothing set gives the default", std::nullopt, {}, kDefault},
      {"a non-UTF-8 argument never matches",
       std::nullopt,
       {std::string("--api-base=\xff"), "--api-base=https://c/api/v1"},
       "https://c/api/v1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_api_base(sources_for(c)), platform::Json({{"api_base", c.expected}})) << c.name;
  }
}

TEST(ApiBase, ReadsSourcesAfreshOnEveryCall) {
  std::string env = "https://first/api/v1";
  // The lookup captures env by reference and ignores the name, so the change two lines down shows
  // only if get_api_base calls the lookup again.
  ApiBaseSources sources{[&env](const char*) -> std::optional<std::string> { return env; },
                         [] { return std::vector<std::string>{"tarnoveli"}; }, kDefault};
  EXPECT_EQ(get_api_base(sources)["api_base"], "https://first/api/v1");
  env = "https://second/api/v1";
  EXPECT_EQ(get_api_base(sources)["api_base"], "https://second/api/v1");
}

}  // namespace
}  // namespace tarnoveli::shell
