// The shell's notification commands without a window, for the web UI's tests of its bridge: each
// line on standard input is one call, {"cmd": name, "args": {...}}, answered by one line
// {"ok": bool, "payload": ...} through the same dispatch the window's bridge uses. Two more lines
// belong to the test: {"now": ms} sets the wall clock (and runs what fell due), {"held": true}
// answers what the shell holds: the plan's revision and notices, and the fingerprint of every
// scheduled notice.
#include <iostream>
#include <memory>
#include <string>

#include "lib/commands.h"
#include "notify/notify_state.h"
#include "notify_fakes.h"
#include "platform/app.h"
#include "platform/json.h"

namespace {

using namespace tarnoveli::shell;
using json = platform::Json;

json notice_json(const notify::ScheduledNotice& notice) {
  json out = {{"notificationKey", notice.notification_key},
              {"title", notice.title},
              {"body", notice.body},
              {"fireAtMs", notice.fire_at_ms},
              {"fp", notice.fingerprint}};
  if (notice.lesson_id) out["lessonId"] = *notice.lesson_id;
  if (notice.child_id) out["childId"] = *notice.child_id;
  if (notice.lesson_date) out["lessonDate"] = *notice.lesson_date;
  return out;
}

json held(notify::NotifyState& state) {
  return state.with_plan([](notify::HeldPlan& plan, auto& scheduled) {
    json notices = json::array();
    for (const auto& [key, notice] : plan.notices) notices.push_back(notice_json(notice));
    json fingerprints = json::object();
    for (const auto& [key, entry] : scheduled) fingerprints[key] = entry.fingerprint;
    return json{{"revision", plan.revision}, {"notices", notices}, {"scheduled", fingerprints}};
  });
}

}  // namespace

int main() {
  notify::testing::ManualSchedule clock;
  auto service = std::make_shared<notify::testing::RecordingService>();
  CommandEnv env{
      {[](const char*) -> std::optional<std::string> { return std::nullopt; },
       [] { return std::vector<std::string>{}; }, "https://default/api/v1"},
      [] { return std::string(); },
      [](std::function<void()> task) { task(); },
      {[](const char*) -> std::optional<std::string> { return std::nullopt; }, "test", {}, {}},
      {clock.env(service), [] { return platform::Status(platform::done()); }}};
  const platform::CommandRegistry commands = app_commands(env);
  platform::AppHandle app;
  auto state = std::make_shared<notify::NotifyState>();
  app.state().manage(state);

  std::string line;
  while (std::getline(std::cin, line)) {
    const json message = json::parse(line, nullptr, false);
    json answer;
    if (message.contains("now")) {
      clock.now_ms = message["now"].get<std::int64_t>();
      clock.timer->run_until(clock.now_ms);
      answer = {{"ok", true}, {"payload", nullptr}};
    } else if (message.contains("held")) {
      answer = {{"ok", true}, {"payload", held(*state)}};
    } else {
      platform::Invoke call{message.value("cmd", ""),
                            message.value("args", json::object()),
                            "main",
                            &app,
                            platform::Resolver([&answer](bool ok, const json& payload) {
                              answer = {{"ok", ok}, {"payload", payload}};
                            }),
                            {}};
      if (!commands.dispatch(call)) answer = {{"ok", false}, {"payload", "no such command"}};
    }
    std::cout << answer.dump() << '\n' << std::flush;
  }
  return 0;
}
