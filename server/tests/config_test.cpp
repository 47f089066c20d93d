// Settings from flags and the environment.
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace tarnoveli::server;

namespace {

// Turns a map into the Environment callback that parse_args reads variables through. The map is
// captured by value so the callback can outlive the argument, and a name not in the map reads as
// unset.
Environment env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace

TEST(Config, FlagsAndEnvironment) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::function<void(const Config&)> check;
  };
  const Case cases[] = {
      {"defaults",
       {},
       {},
       [](const Config& c) {
         EXPECT_EQ(c.host, "127.0.0.1");
         EXPECT_EQ(c.port, 8787);
         EXPECT_EQ(c.data_dir, "var");
         EXPECT_EQ(c.database_url(), "sqlite://var/tarnoveli.db");
         EXPECT_EQ(c.web_root, "client/dist");
         EXPECT_EQ(c.time_zone, "Asia/Shanghai");
         // The limit is reported in bytes: 100 × 1024 × 1024 = 104,857,600.
         EXPECT_EQ(c.account_storage_limit_bytes(), 100LL * 1024 * 1024);
         EXPECT_EQ(c.op_result_days, 30);
         EXPECT_EQ(c.pushes_per_minute, 120);
       }},
      {"push bounds",
       {"--op-result-days", "2", "--pushes-per-minute=0"},
       {},
       [](const Config& c) {
         EXPECT_EQ(c.op_result_days, 2);
         // Both "--name value" and "--name=value" forms are accepted. Zero pushes per minute is
         // allowed here, while zero op-result days is refused in RefusesBadValues.
         EXPECT_EQ(c.pushes_per_minute, 0);
       }},
      {"flags",
       {"--listen", "0.0.0.0:0", "--data-dir=/srv/t", "--access-token-ttl", "60"},
       {},
       [](const Config& c) {
         EXPECT_EQ(c.host, "0.0.0.0");
         EXPECT_EQ(c.port, 0);
         EXPECT_EQ(c.database_url(), "sqlite:///srv/t/tarnoveli.db");
         EXPECT_EQ(c.access_token_ttl_s, 60);
       }},
      {"environment",
       {},
       {{"TARNOVELI_DATABASE", "postgresql://host=db dbname=t"},
        {"TARNOVELI_SMTP_PASSWORD", "pw"},
        {"TARNOVELI_ALLOW_ORIGIN", "http://a.example,http://b.example"}},
       [](const Config& c) {
         EXPECT_EQ(c.database_url(), "postgresql://host=db dbname=t");
         EXPECT_EQ(c.smtp.password, "pw");
         // TARNOVELI_ALLOW_ORIGIN is split at commas into separate origins.
         EXPECT_EQ(c.allow_origins,
                   (std::vector<std::string>{"http://a.example", "http://b.example"}));
       }},
      {"a flag wins over the environment",
       {"--time-zone", "UTC", "--allow-origin", "http://c.example"},
       {{"TARNOVELI_TIME_ZONE", "Europe/Berlin"}, {"TARNOVELI_ALLOW_ORIGIN", "http://a.example"}},
       [](const Config& c) {
         EXPECT_EQ(c.time_zone, "UTC");
         // The flag replaces the environment's origin list rather than adding to it.
         EXPECT_EQ(c.allow_origins, (std::vector<std::string>{"http://c.example"}));
       }},
      {"IPv6 listen address",
       {"--listen", "[::1]:9000"},
       {},
       [](const Config& c) {
         // The brackets around an IPv6 host are removed, and the port after them is still read.
         EXPECT_EQ(c.host, "::1");
         EXPECT_EQ(c.port, 9000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_args(c.args, env_of(c.env));
    ASSERT_TRUE(parsed.ok()) << parsed.failure().message;
    // help stays false unless --help is given.
    EXPECT_FALSE(parsed->help);
    c.check(parsed->config);
  }
}

TEST(Config, RefusesBadValues) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // Each case must fail: a missing port, a port above 65535, zero or negative durations, a unit
  // suffix, a lone --tls-cert, a non-SMTP URL, a flag with no value, a stray word, an unknown
  // flag, and a bad environment value.
  const Case cases[] = {
      {{"--listen", "127.0.0.1"}, {}},
      {{"--listen", "127.0.0.1:70000"}, {}},
      {{"--access-token-ttl", "0"}, {}},
      {{"--refresh-token-ttl", "12h"}, {}},
      {{"--threads", "0"}, {}},
      {{"--account-storage-mb", "-1"}, {}},
      {{"--op-result-days", "0"}, {}},
      {{"--pushes-per-minute", "-1"}, {}},
      {{"--tls-cert", "cert.pem"}, {}},
      {{"--smtp-url", "ftp://mail"}, {}},
      {{"--database"}, {}},
      {{"stray"}, {}},
      {{"--unknown", "x"}, {}},
      {{}, {{"TARNOVELI_ACCESS_TOKEN_TTL", "-5"}}},
  };
  for (const Case& c : cases) {
    // Labels the trace with the first argument, or with the variable's name when the case has no
    // arguments.
    SCOPED_TRACE(c.args.empty() ? c.env.begin()->first : c.args[0]);
    auto parsed = parse_args(c.args, env_of(c.env));
    EXPECT_FALSE(parsed.ok());
  }
  // --help parses successfully and sets the help flag.
  auto help = parse_args({"--help"}, env_of({}));
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->help);
}
