/*
 * Tests the command permission table and dispatch. They cover which origins, windows and commands
 * are admitted, how denials, webview patterns and URL scopes behave, and that the runtime checks
 * every call before any handler runs. The tables are built as the running shell builds them, with
 * the application's commands granted on top of the shell's own.
 */
#include "platform/access.h"

#include <gtest/gtest.h>

#include <optional>

#include "lib/build_context.h"
#include "lib/commands.h"
#include "platform/embedded.h"
#include "platform/json.h"
#include "platform/runtime.h"

namespace tarnoveli::shell::platform {
namespace {

using json = platform::Json;

// The embedded content's address; the tests treat it as the local origin.
constexpr const char* kEmbedded = "tarnoveli-app://localhost/index.html#/settings";

// The shell's table with the application's commands granted, as the running shell has it.
CommandAccessTable app_access_table(bool with_dev_server) {
  // Granted to window "main"; the dev-server origins are admitted only when with_dev_server is
  // true.
  CommandAccessTable table = shell_access_table("main", with_dev_server);
  shell::app_commands({}).grant_in(table);
  return table;
}

TEST(PermissionTable, OriginTimesWindowTimesCommandClass) {
  struct Origin {
    const char* uri;
    bool local;
    bool dev_server;
  };
  // Look-alikes sit beside the real ones: port 14300 is not the dev port 1430, and
  // "localhost:1430.evil.example" names a host under another domain.
  const std::vector<Origin> origins{
      {kEmbedded, true, false},
      {"http://127.0.0.1:1430/", false, true},
      {"http://localhost:1430/index.html", false, true},
      {"http://127.0.0.1:14300/", false, false},
      {"http://localhost:1430.evil.example/", false, false},
      {"https://evil.example/", false, false},
      {"http://127.0.0.1:8787/app/", false, false},  // the API server's own pages
  };
  struct Command {
    const char* key;
    bool granted;
  };
  const std::vector<Command> commands{
      // the application's commands
      {"get_api_base", true},
      {"get_device_name", true},
      {"download_ota_apk", true},
      {"notify_schedule", true},
      {"notify_schedule_changes", true},
      // framework reads, events and the zoom
      {"plugin:window|inner_size", true},
      {"plugin:window|scale_factor", true},
      {"plugin:app|version", true},
      {"plugin:event|listen", true},
      {"plugin:webview|set_zoom", true},
      // window changes
      {"plugin:window|set_size", false},
      {"plugin:window|set_position", false},
      {"plugin:window|close", false},
      {"plugin:window|internal_toggle_maximize", false},
      // exit and relaunch
      {"plugin:process|exit", false},
      {"plugin:process|restart", true},
      // deep links
      {"plugin:deep-link|get_current", false},
      {"plugin:deep-link|register", false},
      // the package installer and the updater
      {"plugin:apk-installer|install", true},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      // not commands at all
      {"plugin:opener|reveal_item_in_dir", false},
      {"Get_api_base", false},
      {"", false},
  };
  // Every combination is checked: 2 tables × 7 origins × 4 windows × 24 commands, 1344 checks.
  for (const bool debug : {false, true}) {
    const CommandAccessTable table = app_access_table(debug);
    for (const Origin& origin : origins) {
      // "main2" and "" show that the label must equal "main" exactly, not merely start with it.
      for (const char* window : {"main", "other", "main2", ""}) {
        for (const Command& command : commands) {
          const bool page_ok = origin.local || (origin.dev_server && debug);
          const bool expected = command.granted && page_ok && std::string(window) == "main";
          // The window label is passed as the webview label too.
          const auto admission = table.check(command.key, {window, window, origin.uri});
          EXPECT_EQ(admission.ok(), expected) << (debug ? "debug " : "release ") << origin.uri
                                              << " " << window << " " << command.key;
          if (!admission) {
            EXPECT_EQ(admission.failure().message,
                      std::string(command.key) + " not allowed by the permission table");
          }
        }
      }
    }
  }
}

TEST(PermissionTable, DenialsComeFirstAndLookAtTheOriginOnly) {
  CommandAccessTable table = app_access_table(false);
  // The denial names only a window that does not exist, yet still refuses in "main": a denial
  // matches on the origin alone.
  table.denied["get_api_base"].push_back({{true, {}}, {"nowhere"}, {}, std::nullopt});
  EXPECT_FALSE(table.check("get_api_base", {"main", "main", kEmbedded}));
  EXPECT_TRUE(table.check("notify_show", {"main", "main", kEmbedded}));
  // A remote denial leaves the embedded content alone.
  table.denied["notify_show"].push_back({{false, "https://*"}, {}, {}, std::nullopt});
  EXPECT_TRUE(table.check("notify_show", {"main", "main", kEmbedded}));
}

TEST(PermissionTable, AWebViewPatternAdmitsAsWellAsAWindowPattern) {
  CommandAccessTable table;
  // Either list can admit: webview "panel-1" matches "panel-*", window "main" matches by itself,
  // and webview "panel" lacks the dash the pattern needs.
  table.granted["get_api_base"].push_back({{true, {}}, {"main"}, {"panel-*"}, std::nullopt});
  EXPECT_TRUE(table.check("get_api_base", {"other", "panel-1", kEmbedded}));
  EXPECT_TRUE(table.check("get_api_base", {"main", "x", kEmbedded}));
  EXPECT_FALSE(table.check("get_api_base", {"other", "panel", kEmbedded}));
}

TEST(PermissionTable, OnlyTheOpenUrlGrantCarriesTheUrlScope) {
  const CommandAccessTable table = shell_access_table("main", false);
  const auto open = table.check("plugin:opener|open_url", {"main", "main", kEmbedded});
  ASSERT_TRUE(open);
  // check returns the scopes of the matching grants: one for open_url, none for version.
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  const auto version = table.check("plugin:app|version", {"main", "main", kEmbedded});
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->empty());
}

TEST(PermissionTable, TheOpenUrlScope) {
  const std::vector<CommandScope> scopes{open_url_scope()};
  // Beyond the opener's own table (build_context_test): schemes in any case, and look-alikes.
  const std::vector<std::pair<const char*, bool>> cases{
      {"MailTo:a@b.example", true},
      {"Tel:+8612345", true},
      {"FILE:///etc/passwd", false},
      {"JavaScript:alert(1)", false},
      {"javascript:alert(1)//https://x", false},
      {"http:example.com", false},
      {"https:", false},
  };
  // "http:example.com" and a bare "https:" lack the "//" that the scope's http and https patterns
  // start with.
  for (const auto& [url, admitted] : cases)
    EXPECT_EQ(scopes_admit_url(scopes, url), admitted) << url;
  // An empty scope list admits nothing.
  EXPECT_FALSE(scopes_admit_url({}, "https://example.com"));
  // A deny in one scope outweighs another scope's allow.
  CommandScope no_mail = open_url_scope();
  no_mail.deny = {"mailto:*"};
  EXPECT_FALSE(scopes_admit_url({open_url_scope(), no_mail}, "mailto:a@b.example"));
}

// A window that records what the framework commands did to it.
class RecordingWindow final : public Window {
 public:
  // Fixed size and scale and a no-op show; only scripts and zoom record what commands did.
  const std::string& label() const override { return label_; }
  void show() override {}
  void bring_to_front(const std::string&) override {}
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  PixelSize inner_size() const override { return {1024, 768}; }
  double scale_factor() const override { return 1; }
  void set_zoom(double factor) override { zoom = factor; }

  std::vector<std::string> scripts;
  std::optional<double> zoom;

 private:
  std::string label_ = "main";
};

// Every answer the resolver gave, so a test can see that a call was answered exactly once.
struct Answers {
  std::vector<std::pair<bool, json>> list;
};

TEST(Dispatch, EveryCallIsCheckedBeforeAnyHandlerRuns) {
  AppHandle app;
  RecordingWindow window;
  app.add_window("main", &window);
  // Counts handler runs from both the process plugin and the app's own handler.
  int handled = 0;
  auto context = shell::build_app_context(generated::web_assets());
  ASSERT_TRUE(context);
  shell::app_commands({}).grant_in(context->access);
  Runtime runtime(
      std::move(context.value()),
      {Plugin{"process", nullptr,
              [&](Invoke& call) {
                ++handled;
                call.resolver.resolve(nullptr);
                return true;
              }}},
      [&](Invoke& call) {
        ++handled;
        call.resolver.resolve("app");
        return true;
      },
      nullptr, app);
  // Dispatches one command from the given page address and returns every answer it produced.
  const auto call = [&](const std::string& command, json args, const char* uri) {
    Answers answers;
    Invoke invoke{
        command,
        std::move(args),
        "main",
        &app,
        Resolver([&](bool ok, const json& payload) { answers.list.emplace_back(ok, payload); }),
        {}};
    runtime.dispatch(invoke, uri);
    return answers.list;
  };
  // Another origin changes nothing and reaches no handler.
  EXPECT_EQ(call("plugin:webview|set_zoom", {{"value", 2}}, "https://evil.example/").at(0).first,
            false);
  // One answer, the refusal; the restart handler is not reached.
  EXPECT_EQ(call("plugin:process|restart", json::object(), "https://evil.example/").size(), 1u);
  EXPECT_FALSE(window.zoom);
  EXPECT_EQ(handled, 0);
  // The embedded content: the zoom applies, relaunch reaches its plugin, exit is refused.
  EXPECT_EQ(call("plugin:webview|set_zoom", {{"value", 2}}, kEmbedded).at(0).first, true);
  EXPECT_EQ(window.zoom, 2);
  // Restart reaches the process plugin, so handled becomes 1; exit is refused by the table before
  // the plugin sees it.
  EXPECT_EQ(call("plugin:process|restart", json::object(), kEmbedded).at(0).first, true);
  EXPECT_EQ(call("plugin:process|exit", json::object(), kEmbedded).at(0),
            std::make_pair(false, json("plugin:process|exit not allowed by the permission table")));
  EXPECT_EQ(handled, 1);
  // Granted without a handler on the desktop: the framework's not-found answer.
  EXPECT_EQ(call("plugin:apk-installer|install", {{"path", "/x.apk"}}, kEmbedded).at(0),
            std::make_pair(false, json("command plugin:apk-installer|install not found")));
  // The version is answered once.
  EXPECT_EQ(call("plugin:app|version", json::object(), kEmbedded),
            (std::vector<std::pair<bool, json>>{{true, json("1.0.6")}}));
  // get_api_base falls to the app handler, which answers "app" and brings handled to 2.
  EXPECT_EQ(call("get_api_base", json::object(), kEmbedded).at(0),
            std::make_pair(true, json("app")));
  EXPECT_EQ(handled, 2);
}

}  // namespace
}  // namespace tarnoveli::shell::platform
