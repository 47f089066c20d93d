/*
 * Tests the notification layer piece by piece: stable ids and written forms of text, decoding of a
 * page's notice list and command calls, scheduling against a manual clock, change lists held to
 * the same result as whole plans, the threaded timer, the show and test commands, and routing of
 * taps. Scheduling tests share one NotifyState, a ManualSchedule whose timer queues tasks, and a
 * RecordingService. schedule_notices and schedule_changes update the state's entries and queue
 * tasks on that timer, and advancing the clock runs the tasks that fell due. Those tasks show
 * notices on the service, where the tests read them back by their tv_key extra.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "notify/commands.h"
#include "notify/notice_text.h"
#include "notify/notice_timer.h"
#include "notify/schedule.h"
#include "notify/scheduled_notice.h"
#include "notify/tap.h"
#include "notify_fakes.h"
#include "platform/ipc.h"
#include "platform/json.h"
#include "platform/text.h"

namespace tarnoveli::shell::notify {
namespace {

using json = platform::Json;
using testing::ManualSchedule;
using testing::RecordingService;

TEST(NotificationId, IsThe31BitFnv1aOfTheKey) {
  // Each key must map to the fixed id beside it and never to a negative one. The UTF-8 row
  // compares the function with itself, so it checks only that the id is the same on every call and
  // not negative.
  const std::vector<std::pair<std::string, std::int32_t>> cases{
      {"", 69'346'085},
      {"abc", 88'168'267},
      {"__test__", 2'026'105'957},
      {"课程", notification_id("课程")},  // any UTF-8 text hashes by its bytes
  };
  for (const auto& [key, id] : cases) {
    EXPECT_EQ(notification_id(key), id) << key;
    EXPECT_GE(notification_id(key), 0) << key;
  }
  // Keys that differ only after the colon must not collide.
  EXPECT_NE(notification_id("lesson-1:10"), notification_id("lesson-1:5"));
}

TEST(WrittenForm, EscapesWhatAReaderCouldNotSee) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "None"},
      {"", "Some(\"\")"},
      {"a\"b\\c", "Some(\"a\\\"b\\\\c\")"},
      {"\t\r\n", "Some(\"\\t\\r\\n\")"},
      {std::string("x\0y", 3), "Some(\"x\\0y\")"},
      {"e\xCC\x81", "Some(\"e\\u{301}\")"},        // combining acute accent
      {"\x07", "Some(\"\\u{7}\")"},                // bell, a control character
      {"soft\xC2\xAD", "Some(\"soft\\u{ad}\")"},   // soft hyphen, a format character
      {"a\xE2\x80\xA8", "Some(\"a\\u{2028}\")"},   // line separator
      {"it's 数学 课", "Some(\"it's 数学 课\")"},  // apostrophe, Chinese and space unchanged
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(written_form(text), written) << written;
}

// Angle brackets and ampersands are escaped; the double quote is left unchanged.
TEST(NoticeText, MarkupIsEscapedForServicesThatReadIt) {
  EXPECT_EQ(platform::markup_escape("<b>A&B</b> \"q\""), "&lt;b&gt;A&amp;B&lt;/b&gt; \"q\"");
}

// Every notice built here has the same title, body, lesson id and date and no child id, so tests
// vary only key, time and fingerprint. The default fingerprint "fp" is why expected entry maps
// below show "fp" for notices given no fingerprint.
ScheduledNotice notice(std::string key, std::int64_t fire_at, std::string fingerprint = "fp") {
  ScheduledNotice n;
  n.notification_key = std::move(key);
  n.title = "小明 · 数学";
  n.body = "还有 10 分钟开始 · 数学";
  n.fire_at_ms = fire_at;
  n.lesson_id = "L1";
  n.lesson_date = "2025-03-10";
  n.fingerprint = std::move(fingerprint);
  return n;
}

// Objects are read by field name, with extra fields ignored and a null lessonId read as absent.
// Arrays are read by position in the order key, title, body, fireAtMs, lessonId, childId,
// lessonDate, fp. fireAtMs may be negative or as large as INT64_MAX.
TEST(DecodeNotices, ReadsObjectsAndEightValueArrays) {
  const json items = json::parse(R"([
    {"fp": "f1", "fireAtMs": -5, "body": "b", "title": "t", "notificationKey": "k1",
     "lessonId": null, "extra": [1, 2]},
    ["k2", "t2", "b2", 9223372036854775807, "L2", "C2", "2025-03-10", "f2"]
  ])");
  const auto decoded = decode_notices(items);
  ASSERT_TRUE(std::holds_alternative<std::vector<ScheduledNotice>>(decoded));
  const auto& notices = std::get<std::vector<ScheduledNotice>>(decoded);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].notification_key, "k1");
  EXPECT_EQ(notices[0].fire_at_ms, -5);
  EXPECT_FALSE(notices[0].lesson_id);
  EXPECT_EQ(notices[1].fire_at_ms, INT64_MAX);
  EXPECT_EQ(notices[1].child_id, "C2");
  EXPECT_EQ(notices[1].lesson_date, "2025-03-10");
  EXPECT_EQ(notices[1].fingerprint, "f2");
}

// Refused: arrays of seven or nine values, non-objects, a fireAtMs that is fractional, written
// with an exponent even when whole, past INT64_MAX, or a string, a null or missing fp, and a
// lessonId that is not text.
TEST(DecodeNotices, EveryBadElementRefusesTheWholeList) {
  const std::string good =
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":1,"fp":"f"})";
  const std::vector<std::string> refused{
      R"(["k","t","b",1,null,null,null])",          // seven values
      R"(["k","t","b",1,null,null,null,"f","x"])",  // nine values
      "5",                                          // not a notice
      R"("k")",
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":1.5,"fp":"f"})",
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":1e3,"fp":"f"})",
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":9223372036854775808,"fp":"f"})",
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":"5","fp":"f"})",
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":1,"fp":null})",
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":1})",
      R"({"notificationKey":"k","title":"t","body":"b","fireAtMs":1,"fp":"f","lessonId":7})",
  };
  // Each bad element follows a good one, so the error cannot come from the first element alone.
  for (const std::string& bad : refused) {
    const json items = json::parse("[" + good + "," + bad + "]");
    EXPECT_TRUE(std::holds_alternative<DecodeError>(decode_notices(items))) << bad;
  }
  // A long plan is read whole: what it keeps is the schedule's choice.
  json long_plan = json::array();
  // 2,500 exceeds the scheduling limit; APlanOverTheLimitKeepsItsEarliestNotices shows the cut
  // made by schedule_notices, not by decoding.
  for (int i = 0; i < 2500; ++i) long_plan.push_back(json::parse(good));
  const auto decoded = decode_notices(long_plan);
  ASSERT_TRUE(std::holds_alternative<std::vector<ScheduledNotice>>(decoded));
  EXPECT_EQ(std::get<std::vector<ScheduledNotice>>(decoded).size(), 2500u);
}

TEST(DecodeNotices, ARepeatedKeyIsSeenBeforeTheReaderDropsIt) {
  using platform::parse_without_repeated_keys;
  // The same name in different objects is allowed, but a repeat within one object at any depth is
  // refused, and so is text that ends early.
  EXPECT_TRUE(parse_without_repeated_keys(R"({"items":[{"a":1,"b":{"a":2}}]})"));
  EXPECT_FALSE(parse_without_repeated_keys(R"({"args":{"items":[{"fp":"x","fp":"y"}]}})"));
  EXPECT_FALSE(parse_without_repeated_keys(R"({"items":[],"items":[]})"));
  EXPECT_FALSE(parse_without_repeated_keys(R"({"items":[)"));
}

// A page's message becomes a call or one rejection; nesting too deep to copy safely is refused
// instead of overflowing the stack of the window's thread.
TEST(DecodeNotices, APageMessageIsACallOrARejection) {
  using platform::read_command_call;
  // 100,000 levels of nesting would be deep enough to overflow a stack if copied recursively.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // With the call and its arguments, 64 levels in all.
  const std::string just_deep_enough = std::string(62, '[') + std::string(62, ']');
  struct Case {
    std::string text;
    std::string rejection;  // empty: a call
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"notify_show","args":{"title":"t"}})", ""},
      {R"({"cmd":"notify_cancel_all"})", ""},
      {R"({"cmd":"x","args":{"items":)" + just_deep_enough + "}}", ""},
      {R"({"cmd":"x","args":{"items":[)" + just_deep_enough + "]}}", "invalid command call"},
      {R"({"cmd":"x","args":{"items":)" + deep + "}}", "invalid command call"},
      {"", "invalid command call"},
      {R"(["notify_show"])", "invalid command call"},
      {R"({"cmd":7})", "invalid command call"},
      {R"({"cmd":"x","args":null})", "invalid command call: the arguments must be an object"},
      {R"({"cmd":"x","args":["a"]})", "invalid command call: the arguments must be an object"},
  };
  for (const Case& c : cases) {
    auto call = read_command_call(c.text);
    // The deep cases run to 200,000 characters, so failure output shows only the first 80.
    const std::string shown = c.text.substr(0, 80);
    if (c.rejection.empty()) {
      ASSERT_TRUE(call.ok()) << shown;
      EXPECT_TRUE(call->args.is_object()) << shown;
    } else {
      ASSERT_FALSE(call.ok()) << shown;
      EXPECT_EQ(call.failure().message, c.rejection) << shown;
    }
  }
  // An accepted call keeps the command name and its arguments unchanged.
  auto call = read_command_call(R"({"cmd":"notify_show","args":{"title":"t"}})");
  EXPECT_EQ(call->command, "notify_show");
  EXPECT_EQ(call->args, json({{"title", "t"}}));
}

struct Scheduling : ::testing::Test {
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  ManualSchedule clock;
  NotifyState state;
  // Members initialise in declaration order, so service and clock must stay above env, which is
  // built from both.
  ScheduleEnv env = clock.env(service);
  std::int64_t now() const { return clock.now_ms; }

  std::uint32_t send(const std::vector<ScheduledNotice>& notices) {
    return schedule_notices(state, notices, env);
  }
  std::map<std::string, std::string> fingerprints() {
    return state.with_scheduled([](auto& scheduled) {
      std::map<std::string, std::string> out;
      for (const auto& [key, entry] : scheduled) out[key] = entry.fingerprint;
      return out;
    });
  }
  std::vector<std::string> shown_keys() const {
    std::vector<std::string> keys;
    for (const auto& n : service->shown()) keys.push_back(n.extras["tv_key"]);
    return keys;
  }
};

// Due now and exactly at the horizon are kept; one millisecond past or beyond the horizon is not.
// Each case starts from a fresh state so that earlier entries cannot change the count.
TEST_F(Scheduling, KeepsNoticesWithinFourteenDaysThatAreNotPast) {
  struct Case {
    std::int64_t offset_ms;
    bool scheduled;
  };
  const std::vector<Case> cases{
      {0, true},  // due now: shown at once
      {1, true}, {kScheduleHorizonMs, true}, {kScheduleHorizonMs + 1, false}, {-1, false},
  };
  for (const Case& c : cases) {
    NotifyState fresh;
    EXPECT_EQ(schedule_notices(fresh, {notice("k", now() + c.offset_ms)}, env),
              c.scheduled ? 1u : 0u)
        << c.offset_ms;
  }
  // Far past and far future times take no arithmetic that could overflow.
  EXPECT_EQ(send({notice("a", INT64_MIN), notice("b", INT64_MAX)}), 0u);
}

TEST_F(Scheduling, RepeatedAndUnchangedNoticesAreQueuedOnce) {
  // Within one plan the later notice for a key wins: one entry, fingerprint "later", one task at
  // +2000.
  EXPECT_EQ(send({notice("k", now() + 1000, "first"), notice("k", now() + 2000, "later")}), 1u);
  EXPECT_EQ(fingerprints(), (std::map<std::string, std::string>{{"k", "later"}}));
  ASSERT_EQ(clock.timer->tasks.size(), 1u);
  EXPECT_EQ(clock.timer->tasks.begin()->first.due_ms, now() + 2000);

  // Not before its time; the same plan again after it was shown: nothing new, shown once.
  clock.advance(1999);
  EXPECT_TRUE(service->shown().empty());
  clock.advance(1);
  // Same key and fingerprint after it was shown: counted, but no new task is queued and nothing is
  // shown twice.
  EXPECT_EQ(send({notice("k", now(), "later")}), 1u);
  EXPECT_TRUE(clock.timer->tasks.empty());
  EXPECT_EQ(service->shown().size(), 1u);

  // A past notice with an entry of the same fingerprint keeps it and is counted.
  clock.advance(5000);
  // With fresh state a past notice counts 0, as in KeepsNoticesWithinFourteenDaysThatAreNotPast;
  // here the held entry of the same fingerprint keeps it counted.
  EXPECT_EQ(send({notice("k", now() - 3000, "later")}), 1u);
}

TEST_F(Scheduling, ChangedVanishedAndFarNoticesLeaveTheTimerAtOnce) {
  send({notice("a", now() + 1000, "a1"), notice("b", now() + 1000), notice("c", now() + 1000)});
  ASSERT_EQ(clock.timer->tasks.size(), 3u);
  // a changes, b vanishes, c moves beyond the horizon: only the new a is left waiting.
  EXPECT_EQ(send({notice("a", now() + 3000, "a2"), notice("c", now() + kScheduleHorizonMs + 1)}),
            1u);
  EXPECT_EQ(fingerprints(), (std::map<std::string, std::string>{{"a", "a2"}}));
  ASSERT_EQ(clock.timer->tasks.size(), 1u);
  EXPECT_EQ(clock.timer->tasks.begin()->first.due_ms, now() + 3000);
  clock.advance(3000);
  EXPECT_EQ(shown_keys(), (std::vector<std::string>{"a"}));

  // An empty plan clears every entry.
  EXPECT_EQ(send({}), 0u);
  EXPECT_TRUE(fingerprints().empty());
}

TEST_F(Scheduling, APlanOverTheLimitKeepsItsEarliestNotices) {
  // 2,500 notices a minute apart, sent latest first; one of them already past.
  std::vector<ScheduledNotice> plan;
  for (int i = 2499; i >= 0; --i)
    plan.push_back(notice("n" + std::to_string(i), now() + (i - 1) * 60'000));
  EXPECT_EQ(send(plan), kMaxScheduledNotices);
  const auto kept = fingerprints();
  EXPECT_EQ(kept.count("n0"), 0u) << "past";
  // The kept window's edges are n1 and n2000; n2001 falls outside the limit.
  EXPECT_EQ(kept.count("n1"), 1u);
  EXPECT_EQ(kept.count("n2000"), 1u);
  EXPECT_EQ(kept.count("n2001"), 0u);
  EXPECT_EQ(clock.timer->tasks.size(), kMaxScheduledNotices);

  // As the earliest pass, the same plan brings later notices in; a changed plan is taken too. The
  // shown notices keep their entries without holding a place among those waiting.
  clock.advance(10 * 60'000);
  // After 10 minutes n1 through n11 have fallen due, since i-1 <= 10 holds for those 11.
  EXPECT_EQ(service->shown().size(), 11u);
  plan.push_back(notice("new", now() + 30'000));
  // The 11 shown entries still count but take no waiting place. Waiting are "new" plus n12 through
  // n2010, 1 + 1999 places, which is why n2010 is now kept and n2011 is not.
  EXPECT_EQ(send(plan), 11 + kMaxScheduledNotices);
  const auto later = fingerprints();
  EXPECT_EQ(later.count("new"), 1u);
  EXPECT_EQ(later.count("n2010"), 1u);
  EXPECT_EQ(later.count("n2011"), 0u);
  EXPECT_EQ(clock.timer->tasks.size(), kMaxScheduledNotices);
}

TEST_F(Scheduling, AChangeListAppliesOnlyToTheRevisionItWasMadeAgainst) {
  const auto changes = [&](std::string base, std::string revision,
                           std::vector<ScheduledNotice> changed,
                           std::vector<std::string> removed = {}) {
    return schedule_changes(
        state, {std::move(base), std::move(revision), std::move(changed), std::move(removed)}, env);
  };
  // A plan sent whole without a revision, or nothing held: every change list is refused.
  EXPECT_EQ(changes("", "r1", {notice("a", now() + 1000)}), std::nullopt);
  send({notice("a", now() + 1000, "a1")});
  // A whole plan sent without a revision leaves no base, so even a list naming "" as its base is
  // refused and the entries stay unchanged.
  EXPECT_EQ(changes("", "r1", {notice("b", now() + 1000)}), std::nullopt);
  EXPECT_EQ(fingerprints(), (std::map<std::string, std::string>{{"a", "a1"}}));

  EXPECT_EQ(schedule_notices(state, {notice("a", now() + 1000, "a1"), notice("b", now() + 2000)},
                             env, "r1"),
            2u);
  struct Case {
    const char* what;
    std::string base;
    std::vector<ScheduledNotice> changed;
    std::vector<std::string> removed;
    std::optional<std::uint32_t> count;
    std::map<std::string, std::string> scheduled;
  };
  const std::vector<Case> cases{
      {"another revision",
       "r0",
       {notice("c", now() + 1000)},
       {"a"},
       std::nullopt,
       {{"a", "a1"}, {"b", "fp"}}},
      {"nothing changed", "r1", {}, {}, 2u, {{"a", "a1"}, {"b", "fp"}}},
      {"a changes, b goes, c comes",
       "r2",
       {notice("a", now() + 3000, "a2"), notice("c", now() + 1)},
       {"b", "never held"},
       2u,
       {{"a", "a2"}, {"c", "fp"}}},
      {"the revision before",
       "r2",
       {notice("d", now() + 1)},
       {},
       std::nullopt,
       {{"a", "a2"}, {"c", "fp"}}},
  };
  // The next revision name is built from this counter, which moves only when a list is accepted.
  // "nothing changed" moves r1 to r2, and the third case moves r2 to r3, so the fourth case's base
  // r2 is stale.
  int revision = 1;
  for (const Case& c : cases) {
    const auto count = changes(c.base, "r" + std::to_string(revision + 1), c.changed, c.removed);
    if (count) ++revision;
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(fingerprints(), c.scheduled) << c.what;
  }
  // The changed notice waits at its new time only; cancelling forgets the revision too.
  EXPECT_EQ(clock.timer->tasks.size(), 2u);
  cancel_all(state, *clock.timer);
  // cancel_all also drops the held revision, so a list based on r3 is refused.
  EXPECT_EQ(changes("r3", "r4", {}), std::nullopt);
}

// A shell that takes change lists (and skips following an unchanged plan while nothing could come
// of it) and a shell that is sent every plan whole must keep the same tasks and show the same
// notices, over random plans: some over the limit, some beyond the horizon, with the clock moving
// on, standing still and going back, and the timer refusing tasks for a while.
TEST(ChangeLists, ScheduleAsThePlanSentWhole) {
  // Each seed gives a reproducible run of 80 steps; odd and even seeds differ in how fresh notices
  // are timed.
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    const auto below = [&](std::int64_t n) {
      return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random);
    };
    struct Side {
      std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
      ManualSchedule clock;
      NotifyState state;
      ScheduleEnv env = clock.env(service);
    } changes, whole;
    std::map<std::string, ScheduledNotice> plan;
    // The changes side needs the previous plan to work out which keys changed or vanished.
    std::map<std::string, ScheduledNotice> sent;  // what the changes side was last sent
    std::string revision;
    int keys = 0;
    const auto fresh = [&](std::string key) {
      // Odd seeds put some notices beyond the horizon, even ones none (so that an unchanged plan
      // over the limit is the only thing time can change).
      const std::int64_t offset = seed % 2 == 1 && below(4) == 0
                                      ? kScheduleHorizonMs + below(3'600'000)
                                      : below(kScheduleHorizonMs) - 600'000;
      // Both clocks move together, so reading the time from whole's clock also serves the changes
      // side.
      return notice(std::move(key), whole.clock.now_ms + offset, "fp" + std::to_string(below(3)));
    };
    for (int step = 0; step < 80; ++step) {
      const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
      switch (below(6)) {
        case 0:  // the plan changes
          for (auto it = plan.begin(); it != plan.end();) {
            if (below(8) == 0) {
              it = plan.erase(it);
              continue;
            }
            if (below(8) == 0) it->second = fresh(it->first);
            ++it;
          }
          // One step in ten adds up to 2,999 keys, enough to push the plan over the limit;
          // otherwise up to 11 are added.
          for (std::int64_t n = below(below(10) == 0 ? 3000 : 12); n > 0; --n) {
            std::string key = "k" + std::to_string(keys++);
            plan.insert_or_assign(key, fresh(key));
          }
          break;
        case 1: {  // the clock moves on, or back
          // One step in five moves the clock back by up to ten minutes; otherwise it moves forward
          // by up to six hours.
          const std::int64_t by = below(5) == 0 ? -below(600'000) : below(6 * 3'600'000);
          changes.clock.advance(by);
          whole.clock.advance(by);
          break;
        }
        case 2: {
          // One step in three sets both timers to refuse new tasks until a later step clears it.
          const bool refuse = below(3) == 0;
          changes.clock.timer->refuse = refuse;
          whole.clock.timer->refuse = refuse;
          break;
        }
        default:  // the same plan again
          break;
      }
      std::vector<ScheduledNotice> notices;
      for (const auto& [key, n] : plan) notices.push_back(n);
      const std::string next = "r" + std::to_string(step);
      std::optional<std::uint32_t> count;
      // The first step has no revision to base a list on. A notice counts as changed when its
      // fingerprint or fire time differs from what was last sent.
      if (!revision.empty()) {
        PlanChanges list{revision, next, {}, {}};
        for (const auto& [key, n] : plan) {
          const auto before = sent.find(key);
          if (before == sent.end() || before->second.fingerprint != n.fingerprint ||
              before->second.fire_at_ms != n.fire_at_ms)
            list.changed.push_back(n);
        }
        for (const auto& [key, n] : sent) {
          if (!plan.contains(key)) list.removed.push_back(key);
        }
        count = schedule_changes(changes.state, std::move(list), changes.env);
      }
      // A refused list, or the first step, falls back to sending the plan whole with the new
      // revision, so the next list has a base.
      if (!count) count = schedule_notices(changes.state, notices, changes.env, next);
      revision = next;
      sent = plan;
      // The whole side never passes a revision, so it always takes the full scheduling path.
      EXPECT_EQ(*count, schedule_notices(whole.state, notices, whole.env)) << where;

      const auto tasks = [](const Side& side) {
        std::vector<std::int64_t> due;
        for (const auto& [ticket, task] : side.clock.timer->tasks) due.push_back(ticket.due_ms);
        return due;
      };
      const auto entries = [](Side& side) {
        return side.state.with_scheduled([](auto& scheduled) {
          std::map<std::string, std::string> out;
          for (const auto& [key, entry] : scheduled) out[key] = entry.fingerprint;
          return out;
        });
      };
      const auto shown = [](const Side& side) {
        std::vector<std::string> out;
        for (const auto& n : side.service->shown()) out.push_back(n.extras["tv_key"]);
        return out;
      };
      // ASSERT stops this seed at the first divergence, since every later step would differ too.
      ASSERT_EQ(entries(changes), entries(whole)) << where;
      ASSERT_EQ(tasks(changes), tasks(whole)) << where;
      ASSERT_EQ(shown(changes), shown(whole)) << where;
    }
  }
}

TEST_F(Scheduling, ANoticeTheTimerCannotTakeIsLeftOut) {
  send({notice("kept", now() + 1000)});
  clock.timer->refuse = true;
  // Only the already-queued notice counts; the new one gets no entry because the refusing timer
  // took no task.
  EXPECT_EQ(send({notice("kept", now() + 1000), notice("new", now() + 1000)}), 1u);
  EXPECT_EQ(fingerprints().count("new"), 0u);
}

TEST_F(Scheduling, CancelAllEmptiesTheTimer) {
  send({notice("a", now() + 1000), notice("b", now() + 2000)});
  cancel_all(state, *clock.timer);
  EXPECT_TRUE(fingerprints().empty());
  EXPECT_TRUE(clock.timer->tasks.empty());
  clock.advance(5000);
  EXPECT_TRUE(service->shown().empty());
  // A second cancel with nothing held must not fail.
  cancel_all(state, *clock.timer);  // with nothing scheduled
}

TEST_F(Scheduling, AShownNoticeCarriesItsKeyAndRouteAndItsTextsAsWritten) {
  ScheduledNotice n = notice("k", now() + 10);
  n.title = "<b>小明</b> & 数学";
  n.child_id = "C1";
  ScheduledNotice bare = notice("bare", now() + 10);
  bare.lesson_id.reset();
  bare.lesson_date.reset();
  send({n, bare});
  clock.advance(10);
  auto shown = service->shown();
  ASSERT_EQ(shown.size(), 2u);
  // Both notices are due at the same moment, so they are put in order by how many extras each
  // carries.
  std::sort(shown.begin(), shown.end(),
            [](auto& a, auto& b) { return a.extras.size() < b.extras.size(); });
  // The extras always carry tv_key; date, lesson and child appear only when the notice has them.
  EXPECT_EQ(shown[0].extras.dump(), R"({"tv_key":"bare"})");
  EXPECT_EQ(shown[1].extras.dump(),
            R"({"tv_key":"k","date":"2025-03-10","lesson":"L1","child":"C1"})");
  EXPECT_EQ(shown[1].title, "<b>小明</b> & 数学") << "the service decides about markup";
  // The shown id is the key's notification_id, the same id
  // KeepsNoticesWithinFourteenDaysThatAreNotPast's keys would get.
  EXPECT_EQ(shown[1].id, notification_id("k"));
}

// The real timer, its thread started by hand once every task is queued.
struct HeldThread {
  std::function<void()> body;
  int starts = 0;
  ThreadStarter starter() {
    return [this](const std::string& name, std::function<void()> thread_body) {
      EXPECT_EQ(name, "notify-timer");
      ++starts;
      body = std::move(thread_body);
      return true;
    };
  }
};

TEST(NoticeTimer, OneThreadRunsTasksInTimeOrderAndACancelledTaskGoesAtOnce) {
  HeldThread held;
  auto timer = thread_notice_timer(held.starter());
  const std::int64_t past = 1'000;  // long due: each runs as soon as the thread looks
  std::vector<int> ran;
  std::mutex ran_mutex;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(ran_mutex);
      ran.push_back(n);
    };
  };
  auto captured = std::make_shared<int>(0);
  // The far task holds a copy of captured, so its use count shows whether cancel released the
  // task.
  const auto far = timer->add(INT64_MAX, [captured] {});
  // Added out of order, all already past; the thread must still run them by due time.
  for (int n : {3, 1, 2}) ASSERT_TRUE(timer->add(past + n, record(n)));
  ASSERT_TRUE(far);
  timer->cancel(*far);
  EXPECT_EQ(captured.use_count(), 1) << "a cancelled task is freed when it is cancelled";
  std::promise<void> last_ran;
  ASSERT_TRUE(timer->add(past + 4, [&] { last_ran.set_value(); }));
  EXPECT_EQ(held.starts, 1) << "one thread for every task";
  std::thread thread(held.body);
  // The last task is due after the others, so once it has run every earlier task has too.
  last_ran.get_future().wait();
  // Destroying the timer ends its thread; without this, join would wait forever.
  timer.reset();
  thread.join();  // the thread ends with its timer
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(NoticeTimer, ATaskWaitsForItsWallClockTime) {
  std::promise<std::int64_t> ran_at;
  auto timer = thread_notice_timer(detached_thread_starter());
  const auto wall = system_wall_clock();
  // Due 200 ms after the real wall clock; the task reads the clock again when it runs.
  const std::int64_t due = wall() + 200;
  ASSERT_TRUE(timer->add(due, [&] { ran_at.set_value(wall()); }));
  EXPECT_GE(ran_at.get_future().get(), due);
}

TEST(NoticeTimer, AThreadThatCannotStartTakesNoTask) {
  int starts = 0;
  // A starter that always fails: no task is taken, and the timer does not remember the failure.
  auto timer = thread_notice_timer([&](const std::string&, std::function<void()>) {
    ++starts;
    return false;
  });
  EXPECT_FALSE(timer->add(0, [] {}));
  EXPECT_FALSE(timer->add(0, [] {}));
  EXPECT_EQ(starts, 2) << "each later task tries again";
}

struct NotifyCommands : ::testing::Test {
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  ManualSchedule workers;
  NotifyEnv env{workers.env(service), [] { return platform::done(); }};
};

// The answer of one show, which the recording service gives at once.
platform::Status answer_of(const std::function<void(platform::ShowDone)>& show) {
  // Relies on the recording service answering before show returns. With no answer, the test fails
  // on an internal failure instead of reading an empty optional.
  std::optional<platform::Status> answer;
  show([&](const platform::Status& status) { answer = status; });
  return answer ? *answer : platform::Status(platform::Failure::internal("no answer"));
}

TEST_F(NotifyCommands, ShowUsesDefaultsAndAnIdPerMillisecond) {
  const auto show = [&](const std::optional<std::string>& title,
                        const std::optional<std::string>& body) {
    return answer_of(
        [&](platform::ShowDone done) { notify_show(env, title, body, std::move(done)); });
  };
  // Two shows in the same millisecond with the same texts get the same id, because the id key is
  // built from the written texts and the time.
  EXPECT_TRUE(show(std::nullopt, std::nullopt));
  EXPECT_TRUE(show(std::nullopt, std::nullopt));
  workers.now_ms += 1;
  EXPECT_TRUE(show("a<b", "x"));
  const auto shown = service->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Tarnoveli");
  EXPECT_EQ(shown[0].body, "");
  EXPECT_EQ(shown[0].extras.dump(), R"({"tv_key":"__inbox__"})");
  EXPECT_EQ(shown[0].id, shown[1].id);
  // Absent title and body enter the key in their written form, None, followed by the millisecond.
  EXPECT_EQ(shown[0].id,
            notification_id("__inbox__:None:None:" + std::to_string(workers.now_ms - 1)));
  EXPECT_EQ(shown[2].title, "a<b") << "titles are never markup";
  EXPECT_EQ(shown[2].id, notification_id(inbox_id_key("a<b", "x", workers.now_ms)));

  // The service's failure message reaches the caller unchanged.
  service->fail_with("service gone");
  EXPECT_EQ(show("t", "b").failure().message, "service gone");
}

TEST_F(NotifyCommands, TestNoticeCarriesOnlyTheGivenRoute) {
  EXPECT_TRUE(answer_of([&](platform::ShowDone done) {
    notify_test(env, std::nullopt, std::nullopt, std::nullopt, "L9", std::nullopt, std::move(done));
  }));
  const auto shown = service->shown();
  ASSERT_EQ(shown.size(), 1u);
  // This is the fixed id of "__test__" from NotificationId.IsThe31BitFnv1aOfTheKey.
  EXPECT_EQ(shown[0].id, 2'026'105'957);
  EXPECT_EQ(shown[0].title, "Tarnoveli");
  EXPECT_EQ(shown[0].body, "Notification test");
  // Only the lesson given is added to the extras; the absent values add nothing.
  EXPECT_EQ(shown[0].extras.dump(), R"({"tv_key":"__test__","lesson":"L9"})");
}

TEST(Tap, RaisesStoresThenEmitsAndOnlyTakingClears) {
  auto state = std::make_shared<NotifyState>();
  RecordingService service;
  std::vector<std::string> steps;
  // The emit callback takes the pending route and puts it back, both to prove it was stored before
  // the emit and to leave it for the later checks.
  install_click_listener(service, state,
                         {[&](const std::string& token) { steps.push_back("raise " + token); },
                          [&](const json& route) {
                            // The route is pending by the time a page hears of it.
                            const auto pending = state->take_route();
                            steps.push_back("emit " + route.dump() + (pending ? " pending" : ""));
                            if (pending) state->store_route(*pending);
                          }});

  // A dismiss, and a tap without extras, neither raise nor store anything.
  service.act({"dismiss", json{{"lesson", "L1"}}, ""});
  service.act({"tap", std::nullopt, ""});
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(notify_take_pending_route(*state), nullptr);

  // The focus goes with the desktop's activation token where the service gave one.
  service.act(
      {"tap", json{{"tv_key", "k"}, {"child", "C"}, {"lesson", 7}, {"date", "D"}}, "token-1"});
  service.act({"tap", json{{"tv_key", "__inbox__"}}, ""});
  EXPECT_EQ(steps,
            (std::vector<std::string>{"raise token-1", R"(emit {"date":"D","child":"C"} pending)",
                                      "raise ", "emit {} pending"}));
  // The later inbox tap replaced the first route; taking returns it once and then nothing.
  EXPECT_EQ(notify_take_pending_route(*state).dump(), "{}");
  EXPECT_EQ(notify_take_pending_route(*state), nullptr);
}

}  // namespace
}  // namespace tarnoveli::shell::notify
