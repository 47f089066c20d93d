/*
 * Drives app_commands(env).dispatch one call at a time and checks command names, argument
 * checking, answers and when answers arrive. invoke wraps each call in a shared Call whose
 * Resolver callback records every answer under a mutex. It also notes how many answers had arrived
 * when dispatch returned, so a test can tell an answer given during the call from one given later
 * by a spawned task or a held notification service. test_env supplies an API base from a
 * --api-base= argument, a fixed machine name, a spawn that runs tasks at once, and notification
 * state whose timer tasks wait in the shared parked schedule.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "lib/commands.h"
#include "notify/notify_state.h"
#include "notify_fakes.h"
#include "platform/app.h"
#include "platform/json.h"

namespace tarnoveli::shell {
namespace {

using json = platform::Json;

// One answer: ok tells resolve from reject, and payload holds its value.
struct Answer {
  bool ok;
  json payload;
};

// One call through the handler, with its single answer captured.
struct Call {
  std::mutex mutex;
  std::optional<Answer> answer;
  // Counts every answer, so a second answer, which would overwrite answer, still shows.
  int answers = 0;
  int answers_when_returned = 0;  // before the call itself goes away
  // What dispatch returned: whether any command took the call.
  bool handled = false;
};
using CallPtr = std::shared_ptr<Call>;

// Notices go to a recording service; their tasks wait in `parked` until a test moves its clock.
notify::testing::ManualSchedule parked;
// Shared by every test in the file. Tests that call hold or fail_with set the service back before
// ending, so later tests see one that answers at once.
auto recorded = std::make_shared<notify::testing::RecordingService>();

CommandEnv test_env() {
  return {{[](const char*) -> std::optional<std::string> { return std::nullopt; },
           [] {
             return std::vector<std::string>{"tarnoveli", "--api-base=http://127.0.0.1:9/api/v1"};
           },
           "https://default/api/v1"},
          [] { return device_name("Velmora", "family-pc"); },
          [](std::function<void()> task) { task(); },
          // No cache folder: a download that gets past its arguments fails at once.
          {[](const char*) -> std::optional<std::string> { return std::nullopt; }, "test", {}, {}},
          {parked.env(recorded),
           [] { return platform::Status(platform::Failure::not_found("no settings program")); }}};
}

// The Resolver holds its own reference to the Call, so an answer from a spawned or held task still
// lands after invoke returns. The mutex guards answers given on another thread. The command list
// is built anew from env for each call.
CallPtr invoke(platform::AppHandle& app, const std::string& command, json args,
               const CommandEnv& env) {
  auto result = std::make_shared<Call>();
  platform::Invoke call{command,
                        std::move(args),
                        "main",
                        &app,
                        platform::Resolver([result](bool ok, const json& payload) {
                          std::lock_guard lock(result->mutex);
                          ++result->answers;
                          result->answer = Answer{ok, payload};
                        }),
                        {}};
  result->handled = app_commands(env).dispatch(call);
  result->answers_when_returned = result->answers;
  return result;
}

// Function-local statics create one app and manage NotifyState on it once, for tests that need
// state but do not inspect it. The managed flag only makes the manage call run once.
platform::AppHandle& app_with_state() {
  static platform::AppHandle app;
  static const bool managed = app.state().manage(std::make_shared<notify::NotifyState>());
  (void)managed;
  return app;
}

TEST(Commands, NamesAreMatchedExactly) {
  const CommandEnv env = test_env();
  struct Case {
    const char* name;
    bool handled;
  };
  // Names must match exactly: letter case, blanks at either end, and missing or extra letters all
  // miss, as do framework plugin names.
  const std::vector<Case> cases{
      {"get_api_base", true},
      {"Get_api_base", false},
      {"get_api_base ", false},
      {" get_api_base", false},
      {"get_api_bas", false},
      {"notify_show", true},
      {"notify_shoW", false},
      {"notify_test", true},
      {"notify_schedule", true},
      {"notify_schedule_changes", true},
      {"get_device_name", true},
      {"get_device_names", false},
      {"download_ota_apk", true},
      {"notify_cancel_all", true},
      {"notify_open_settings", true},
      {"notify_request_permission", true},
      {"notify_take_pending_route", true},
      {"notify_take_pending_routes", false},
      {"", false},
      {"plugin:app|version", false},
  };
  for (const Case& c : cases) {
    const CallPtr call = invoke(app_with_state(), c.name, json::object(), env);
    EXPECT_EQ(call->handled, c.handled) << c.name;
    // An unhandled call is left untouched for the framework to reject.
    if (!c.handled) {
      EXPECT_EQ(call->answers_when_returned, 0) << c.name;
    }
  }
}

TEST(Commands, ArgumentsAreReadInOrderAndTheFirstErrorWins) {
  const CommandEnv env = test_env();
  struct Case {
    const char* command;
    json args;
    std::optional<std::string> expected_rejection;  // none: the call succeeds
  };
  const std::optional<std::string> succeeds;
  // Rejections read "invalid args `key` for command `name`: reason", naming only the first bad
  // argument in the command's reading order. For example, notify_test reports body, not child, and
  // date before lesson. Null counts as absent for an optional key, but a required key gets its own
  // null message, different from the missing-key one.
  const std::vector<Case> cases{
      {"notify_show", {{"title", nullptr}}, succeeds},  // null and missing are absent
      {"notify_show",
       {{"title", "a"}, {"body", "b"}, {"extra", 5}},
       succeeds},  // extra keys ignored
      {"notify_show",
       {{"title", 5}},
       "invalid args `title` for command `notify_show`: invalid type: integer `5`, expected a "
       "string"},
      {"notify_show",
       {{"title", "t"}, {"body", true}},
       "invalid args `body` for command `notify_show`: invalid type: boolean `true`, expected a "
       "string"},
      {"notify_test",
       {{"body", 1}, {"child", 2}},
       "invalid args `body` for command `notify_test`: invalid type: integer `1`, expected a "
       "string"},
      {"notify_test",
       {{"title", "t"}, {"date", json::array()}, {"lesson", 1.5}},
       "invalid args `date` for command `notify_test`: invalid type: sequence, expected a string"},
      {"notify_test",
       {{"child", json::object()}},
       "invalid args `child` for command `notify_test`: invalid type: map, expected a string"},
      {"notify_schedule", json::object(),
       "invalid args `items` for command `notify_schedule`: command notify_schedule missing "
       "required key items"},
      {"notify_schedule",
       {{"items", nullptr}},
       "invalid args `items` for command `notify_schedule`: invalid type: null, expected a "
       "sequence"},
      {"notify_schedule",
       {{"items", "x"}},
       "invalid args `items` for command `notify_schedule`: invalid type: string \"x\", expected a "
       "sequence"},
      {"notify_schedule", {{"items", json::array()}}, succeeds},
      {"notify_schedule",
       {{"items", {5}}},
       "invalid args `items` for command `notify_schedule`: invalid type: integer `5`, expected "
       "struct ScheduledNotice"},
      {"notify_schedule_changes",
       {{"revision", "r2"}, {"changed", json::array()}, {"removed", json::array()}},
       "invalid args `base` for command `notify_schedule_changes`: command "
       "notify_schedule_changes missing required key base"},
      {"notify_schedule_changes",
       {{"base", "r1"}, {"revision", "r2"}, {"changed", {{1, 2}}}, {"removed", json::array()}},
       "invalid args `changed` for command `notify_schedule_changes`: invalid length 2, expected "
       "struct ScheduledNotice with 8 elements"},
      {"notify_schedule_changes",
       {{"base", "r1"}, {"revision", "r2"}, {"changed", json::array()}, {"removed", {"k", 3}}},
       "invalid args `removed` for command `notify_schedule_changes`: invalid type: integer `3`, "
       "expected a string"},
      {"notify_schedule_changes",
       {{"base", "r1"}, {"revision", "r2"}, {"changed", json::array()}, {"removed", json::array()}},
       succeeds},  // answered null: the shell holds no such revision
      {"notify_schedule",
       {{"items", json::array()}, {"revision", 5}},
       "invalid args `revision` for command `notify_schedule`: invalid type: integer `5`, "
       "expected a string"},
      {"download_ota_apk", json::object(),
       "invalid args `url` for command `download_ota_apk`: command download_ota_apk missing "
       "required key url"},
      {"download_ota_apk",
       {{"url", nullptr}},
       "invalid args `url` for command `download_ota_apk`: invalid type: null, expected a string"},
      {"download_ota_apk",
       {{"url", 7}},
       "invalid args `url` for command `download_ota_apk`: invalid type: integer `7`, expected a "
       "string"},
      {"notify_cancel_all", {{"anything", 1}}, succeeds},
      {"notify_request_permission", json::object(), succeeds},
      {"notify_take_pending_route", json::object(), succeeds},
  };
  // Each handled command answers exactly once before dispatch returns here, since test_env runs
  // spawned tasks at once and the recording service answers at once. A rejection's payload is the
  // message text alone.
  for (const Case& c : cases) {
    const CallPtr call = invoke(app_with_state(), c.command, c.args, env);
    ASSERT_TRUE(call->handled) << c.command;
    ASSERT_EQ(call->answers, 1) << c.command << " " << c.args.dump();
    EXPECT_EQ(call->answer->ok, !c.expected_rejection) << c.command << " " << c.args.dump();
    if (c.expected_rejection) {
      EXPECT_EQ(call->answer->payload, json(*c.expected_rejection))
          << c.command << " " << c.args.dump();
    }
  }
}

TEST(Commands, GetApiBaseAnswersTheResolvedBase) {
  // The extra argument is ignored, and the base from the argument list comes back wrapped as
  // {"api_base": ...}.
  const CallPtr call = invoke(app_with_state(), "get_api_base", {{"ignored", true}}, test_env());
  ASSERT_TRUE(call->answer);
  EXPECT_TRUE(call->answer->ok);
  EXPECT_EQ(call->answer->payload, json({{"api_base", "http://127.0.0.1:9/api/v1"}}));
}

TEST(Commands, GetDeviceNameNamesTheProductAndTheMachine) {
  const CallPtr call = invoke(app_with_state(), "get_device_name", json::object(), test_env());
  ASSERT_TRUE(call->answer);
  EXPECT_TRUE(call->answer->ok);
  // The product name, a fixed suffix and the machine name are joined by " · ". With an empty
  // machine name, the separator is dropped as well.
  EXPECT_EQ(call->answer->payload, json("Velmora 桌面版 · family-pc"));
  EXPECT_EQ(device_name("Velmora", ""), "Velmora 桌面版");
}

TEST(Commands, MissingManagedStateRejectsBeforeArguments) {
  // Items 3 would also be refused, yet the answer is "state not managed", so the state check comes
  // before any argument is read.
  platform::AppHandle bare;
  const CallPtr call = invoke(bare, "notify_schedule", {{"items", 3}}, test_env());
  ASSERT_TRUE(call->answer);
  EXPECT_FALSE(call->answer->ok);
  EXPECT_NE(call->answer->payload.get<std::string>().find("state not managed"), std::string::npos);
}

TEST(Commands, DownloadRunsAsABackgroundTaskAndAnswersFromIt) {
  std::vector<std::function<void()>> pending;
  CommandEnv env = test_env();
  // Tasks are collected instead of run, so dispatch returns with no answer. Running the task on
  // another thread then gives the single answer, the missing url rejection.
  env.spawn = [&pending](std::function<void()> task) { pending.push_back(std::move(task)); };
  const CallPtr call = invoke(app_with_state(), "download_ota_apk", json::object(), env);
  // Handled at once, answered only when the task runs.
  EXPECT_TRUE(call->handled);
  EXPECT_EQ(call->answers_when_returned, 0);
  ASSERT_EQ(pending.size(), 1u);
  std::thread(pending.front()).join();
  EXPECT_EQ(call->answers, 1);
  EXPECT_NE(call->answer->payload.get<std::string>().find("missing required key url"),
            std::string::npos);
}

TEST(Commands, NotificationCommandsReachTheStateAndTheService) {
  platform::AppHandle app;
  // A fresh app and state, so the counts below start from empty.
  auto state = std::make_shared<notify::NotifyState>();
  app.state().manage(state);
  const CommandEnv env = test_env();
  // Due a minute after the parked clock, which nothing in this test moves, so the notice stays
  // scheduled.
  const json notice = {{"notificationKey", "k"},
                       {"title", "t"},
                       {"body", "b"},
                       {"fireAtMs", parked.now_ms + 60'000},
                       {"fp", "1"}};

  // The same key twice yields one entry, and the answer is 1.
  CallPtr call = invoke(app, "notify_schedule", {{"items", {notice, notice}}}, env);
  EXPECT_EQ(call->answer->payload, json(1));
  // A refused list changes nothing.
  call = invoke(app, "notify_schedule",
                {{"items", {{"k2", "t", "b", 1, nullptr, nullptr, nullptr}}}}, env);
  // The notice given as an array has seven elements where eight are needed (see the invalid length
  // message above), so the whole list is refused and the earlier notice stays.
  EXPECT_FALSE(call->answer->ok);
  EXPECT_EQ(state->with_scheduled([](auto& s) { return s.size(); }), 1u);
  // The plan named by a revision takes its changes; one made against another revision is answered
  // null and changes nothing.
  call = invoke(app, "notify_schedule", {{"items", {notice}}, {"revision", "r1"}}, env);
  EXPECT_EQ(call->answer->payload, json(1));
  json moved = notice;
  moved["notificationKey"] = "k2";
  const json changes = {
      {"base", "r1"}, {"revision", "r2"}, {"changed", {moved}}, {"removed", {"k"}}};
  // Against base r1, the change adds k2 and removes k, leaving k2 as the only key. Sent again, the
  // same changes no longer match the current revision, r2, so the answer is an ok null and nothing
  // changes.
  call = invoke(app, "notify_schedule_changes", changes, env);
  EXPECT_EQ(call->answer->payload, json(1));
  EXPECT_EQ(state->with_scheduled([](auto& s) { return s.begin()->first; }), "k2");
  call = invoke(app, "notify_schedule_changes", changes, env);
  EXPECT_TRUE(call->answer->ok);
  EXPECT_EQ(call->answer->payload, nullptr);
  // Cancelling all answers null and empties the schedule.
  call = invoke(app, "notify_cancel_all", json::object(), env);
  EXPECT_EQ(call->answer->payload, nullptr);
  EXPECT_EQ(state->with_scheduled([](auto& s) { return s.size(); }), 0u);

  // A pending route is taken only once: null before one is stored, then the lesson and child after
  // store_route, then null again on the next call.
  EXPECT_EQ(invoke(app, "notify_request_permission", json::object(), env)->answer->payload,
            json("granted"));
  EXPECT_EQ(invoke(app, "notify_take_pending_route", json::object(), env)->answer->payload,
            nullptr);
  state->store_route({std::nullopt, "L1", "C1"});
  EXPECT_EQ(invoke(app, "notify_take_pending_route", json::object(), env)->answer->payload,
            json({{"lesson", "L1"}, {"child", "C1"}}));
  EXPECT_EQ(invoke(app, "notify_take_pending_route", json::object(), env)->answer->payload,
            nullptr);

  call = invoke(app, "notify_open_settings", json::object(), env);
  // A failing settings opener answers with its message as the payload, and so does a failing
  // service for notify_show. The failure is cleared afterwards.
  EXPECT_EQ(call->answer->payload, json("no settings program"));
  recorded->fail_with("service gone");
  call = invoke(app, "notify_show", {{"title", "x"}}, env);
  EXPECT_EQ(call->answer->payload, json("service gone"));
  recorded->fail_with(std::nullopt);
}

TEST(Commands, NoticesAreAnsweredWhenTheServiceIsDoneNotBeforeAndNeverWaitedFor) {
  platform::AppHandle& app = app_with_state();
  const CommandEnv env = test_env();
  // While held, shows are not answered until release, so dispatch must return with no answer for
  // both commands.
  recorded->hold();  // a service that does not answer
  const auto show = invoke(app, "notify_show", {{"title", "x"}}, env);
  const auto test = invoke(app, "notify_test", {{"lesson", "L1"}}, env);
  for (const auto& call : {show, test}) {
    EXPECT_TRUE(call->handled);
    EXPECT_EQ(call->answers, 0) << "the handler returned without waiting for the service";
  }
  // release answers each held show in order, and each call then gets exactly one null success.
  recorded->release();
  for (const auto& call : {show, test}) {
    ASSERT_EQ(call->answers, 1);
    EXPECT_TRUE(call->answer->ok);
    EXPECT_EQ(call->answer->payload, nullptr);
  }
}

TEST(Resolver, AnswersOnceAndRejectsWhenDropped) {
  std::vector<Answer> answers;
  {
    // A second answer after resolve is dropped, and a resolver destroyed without answering
    // rejects, so the dropped call below still gets an answer.
    platform::Resolver r([&](bool ok, const json& p) { answers.push_back({ok, p}); });
    r.resolve(1);
    r.reject("late");
  }
  {
    platform::Resolver dropped([&](bool ok, const json& p) { answers.push_back({ok, p}); });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].payload, 1);
  EXPECT_FALSE(answers[1].ok);
}

// What the page receives is always UTF-8: bytes that are not (a path under an odd home folder, a
// system message in a legacy locale) arrive as U+FFFD instead of throwing on the answering thread.
TEST(ReplyText, ReplacesBytesThatAreNotUtf8) {
  const std::string bad = "/home/gro\xff\xfe/.cache";
  const struct {
    json value;
    std::string text;
  } cases[] = {
      {json(bad), "\"/home/gro\xEF\xBF\xBD\xEF\xBF\xBD/.cache\""},
      {json{{"error", "mkdir: \xc3"}, {"ok", false}},
       "{\"error\":\"mkdir: \xEF\xBF\xBD\",\"ok\":false}"},
      {json("已是最新版本"), "\"已是最新版本\""},
  };
  // json_text writes compact text; valid text, including multi-byte characters, is kept as it is.
  for (const auto& c : cases) EXPECT_EQ(platform::json_text(c.value), c.text);
}

}  // namespace
}  // namespace tarnoveli::shell
