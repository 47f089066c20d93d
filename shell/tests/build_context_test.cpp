/*
 * Checks the app context that build_app_context makes from the compiled configuration and the
 * generated assets, the version parser behind it, the command access table and the opener's
 * address rules. build_app_context returns either the context or a failure with a message, so a
 * bad version stops the build instead of yielding a context. The access test grants the app
 * commands into the table first, then asks whether get_api_base may run from a given window and
 * address.
 */
#include "lib/build_context.h"

#include <gtest/gtest.h>

#include "lib/commands.h"
#include "platform/access.h"
#include "platform/embedded.h"
#include "platform/json.h"
#include "platform/plugins.h"

namespace tarnoveli::shell {
namespace {

TEST(AppContext, HoldsTheCompiledInConfiguration) {
  const platform::AppContext c = build_app_context(generated::web_assets()).value();
  EXPECT_EQ(c.config.product_name, "Velmora");
  EXPECT_EQ(c.config.main_binary_name, "Tarnoveli");
  ASSERT_EQ(c.config.windows.size(), 1u);
  const platform::WindowConfig& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Velmora");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1024, 768));
  EXPECT_EQ(std::make_pair(w.min_width.value(), w.min_height.value()), std::make_pair(960, 600));
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.drag_drop_enabled);

  // The package name is the product name, while package_name keeps the package identifier.
  EXPECT_EQ(c.package.name, "Velmora");
  EXPECT_EQ(c.package.package_name, "tarnoveli-shell");
  EXPECT_EQ(c.package.version_text, "1.0.6");
  EXPECT_EQ(
      std::make_tuple(c.package.version.major, c.package.version.minor, c.package.version.patch),
      std::make_tuple(1u, 0u, 6u));

  // Keys in their configured order.
  EXPECT_EQ(
      c.config.plugins.dump(),
      platform::Json::parse(R"({"deepLink":{"desktop":{"schemes":["tarnoveli"]},"mobile":[],)"
                            R"("startHidden":false},"updater":{"active":true,"endpoints":[")" +
                            std::string(kCompiledConfig.update_endpoint) + R"("],"pubkey":")" +
                            c.config.plugins["updater"]["pubkey"].get<std::string>() + R"("}})")
          .dump());
  EXPECT_EQ(c.config.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  EXPECT_TRUE(c.default_icon.has_value());
}

TEST(AppContext, VersionTextsParseOnlyAsSemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Accepted: three numbers with optional -pre and +build parts. Refused: missing or extra
  // numbers, leading zeros, non-digits, empty parts or identifiers, and a number too large to
  // hold.
  const std::vector<Case> cases{
      {"1.0.6", true},        {"0.0.0", true},
      {"1.2.3-beta.1", true}, {"1.2.3+build.5", true},
      {"1.2.3-rc+b", true},   {"1.0", false},
      {"1.0.6.0", false},     {"01.0.6", false},
      {"1.0.x", false},       {"", false},
      {"1..6", false},        {"one.zero.six", false},
      {"1.0.6-", false},      {"1.0.6+", false},
      {"1.0.6-a..b", false},  {"99999999999999999999.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
  const auto v = parse_semver("1.2.3-beta.1+sha.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "sha.5");
}

TEST(AppContext, ABadCompiledInVersionFailsTheBuild) {
  // Only the version differs from the compiled configuration, and the failure message must quote
  // the bad text.
  CompiledConfig broken = kCompiledConfig;
  broken.version = "1.0";
  const auto context = build_app_context(generated::web_assets(), broken);
  ASSERT_FALSE(context);
  EXPECT_NE(context.failure().message.find("\"1.0\""), std::string::npos);
}

TEST(CommandAccess, OnlyTheEmbeddedContentOfMainIsAdmitted) {
  platform::CommandAccessTable table = build_app_context(generated::web_assets())->access;
  // Commands must be granted into the table before any check; an empty environment is enough since
  // no command runs.
  app_commands({}).grant_in(table);
  struct Case {
    const char* window;
    const char* uri;
    bool admitted;
  };
  // Only window main with this scheme, host localhost exactly, no port or user part, and any path
  // or fragment is admitted. The dev server row follows platform::kDevServerGranted.
  const std::vector<Case> cases{
      {"main", "tarnoveli-app://localhost/index.html", true},
      {"main", "tarnoveli-app://localhost/", true},
      {"main", "tarnoveli-app://localhost/index.html#/schedule", true},
      {"other", "tarnoveli-app://localhost/index.html", false},
      {"main2", "tarnoveli-app://localhost/index.html", false},
      {"main", "tarnoveli-app://localhost.evil/index.html", false},
      {"main", "tarnoveli-app://localhost:80/index.html", false},
      {"main", "tarnoveli-app://user@localhost/index.html", false},
      {"main", "TARNOVELI-APP://localhost/index.html", false},
      {"main", "http://127.0.0.1:1430/", platform::kDevServerGranted},
      {"main", "https://api.example/api/v1", false},
      {"main", "file:///etc/passwd", false},
      {"main", "", false},
  };
  for (const Case& c : cases) {
    const auto admission = table.check("get_api_base", {c.window, c.window, c.uri});
    EXPECT_EQ(admission.ok(), c.admitted) << c.window << " " << c.uri;
    if (!c.admitted) {
      // A refusal must name the command it refused.
      EXPECT_NE(admission.failure().message.find("get_api_base"), std::string::npos);
    }
  }
}

TEST(Opener, OpensOnlyWebMailAndPhoneAddresses) {
  const std::vector<std::pair<const char*, bool>> cases{
      {"https://example.com/a?b", true},
      {"http://example.com", true},
      {"mailto:a@b.example", true},
      {"tel:+8612345", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"tarnoveli://x", false},
      {"", false},
      {"example.com", false},
  };
  // With the open_url scope, http, https, mailto and tel are allowed in any letter case. Other
  // schemes, and text with no scheme, are refused.
  const std::vector<platform::CommandScope> scopes{platform::open_url_scope()};
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(platform::opener_allows(url, scopes), allowed) << url;

  std::vector<std::string> launched;
  platform::Plugin opener =
      platform::opener_plugin([&](const std::string& url) -> platform::Status {
        launched.push_back(url);
        return platform::done();
      });
  // Each call is handled and answered, but a refused address never reaches the launcher, so only
  // the https address is recorded.
  for (const char* url : {"https://example.com/", "file:///etc/passwd"}) {
    std::optional<bool> ok;
    platform::Invoke call{
        "plugin:opener|open_url",
        {{"url", url}},
        "main",
        nullptr,
        platform::Resolver([&](bool answer_ok, const platform::Json&) { ok = answer_ok; }),
        scopes};
    EXPECT_TRUE(opener.commands(call));
    EXPECT_TRUE(ok.has_value());
  }
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/"});
}

}  // namespace
}  // namespace tarnoveli::shell
