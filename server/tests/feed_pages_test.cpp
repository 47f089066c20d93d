// The changes page as it is served (a cursor at the account's head answered without rows, an
// unchanged account's page kept, either of them also answered at once on the thread that read the
// request, and a page given the head its token lookup read) against the page read from the rows
// every time, over random push histories on SQLite and
// PostgreSQL, with two server processes' services writing to one database: the same bytes every
// time. And the kept pages' own bounds.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scratch_database.hpp"
#include "sync/feed_cache.hpp"
#include "sync/push_request.hpp"
#include "sync/sync_service.hpp"

using namespace tarnoveli::server;

namespace {

std::shared_ptr<const sync::FeedCache::Page> page_of(sync::FeedCache::Page pieces) {
  return std::make_shared<const sync::FeedCache::Page>(std::move(pieces));
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

// Random operations over a few ids of a few stores: creates, updates and deletes, repeated op ids
// (replays, or new payloads under an old op id), deletes of missing rows, and now and then a
// payload large enough to split the page into pieces.
std::string random_push(std::mt19937& random, int& op_counter) {
  static const char* types[] = {"lesson", "child", "points_ledger"};
  static const char* actions[] = {"create", "update", "delete"};
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Json operations = Json::array();
  const int count = 1 + pick(8);
  for (int i = 0; i < count; ++i) {
    const std::string op_id = pick(5) == 0 ? "op-" + std::to_string(pick(op_counter + 1))
                                           : "op-" + std::to_string(++op_counter);
    Json payload = {{"v", pick(4)}, {"name", "第" + std::to_string(pick(3)) + "课"}};
    if (pick(30) == 0) payload["note"] = std::string(40 * 1024, 'x');
    operations.push_back({{"op_id", op_id},
                          {"entity_type", types[pick(3)]},
                          {"entity_id", "e-" + std::to_string(pick(12))},
                          {"action", actions[pick(3)]},
                          {"payload", payload},
                          {"base_revision", nullptr},
                          {"client_ts", "2025-03-05T00:30:00.000Z"}});
  }
  return Json{{"device_id", "device-1"}, {"operations", operations}}.dump();
}

class FeedPages : public ::testing::TestWithParam<std::string> {};

TEST_P(FeedPages, ServedPagesEqualPagesReadFromTheRows) {
  tarnoveli::test::ScratchDatabase scratch(GetParam());
  store::Database& db = scratch.get();
  const Clock clock;
  sync::SyncService from_rows(db, clock, 0, 0);
  // Two processes on one database, each with its own kept pages, pushing in turn.
  sync::SyncService first(db, clock, 0), second(db, clock, 0);
  sync::SyncService* servers[] = {&first, &second};

  std::mt19937 random(20261216);
  auto pick = [&](long long n) {
    return static_cast<long long>(random() % static_cast<unsigned>(n));
  };
  const std::string accounts[] = {"account-a", "account-b"};
  const long long limits[] = {1, 2, 5, 100, 500, 700};
  int op_counter = 0, answered_at_once = 0;
  for (int step = 0; step < 120; ++step) {
    const std::string& account = accounts[pick(2)];
    if (pick(3) == 0) {
      ASSERT_TRUE(
          servers[pick(2)]
              ->push(account, sync::read_push_request(random_push(random, op_counter)).value())
              .ok());
    }
    auto status = from_rows.status(account);
    ASSERT_TRUE(status.ok());
    const long long head = (*status)["server_cursor"].get<long long>();
    for (int pull = 0; pull < 2; ++pull) {
      const long long choices[] = {0, head, head + 3, pick(head + 1), pick(head + 1)};
      const long long cursor = choices[pick(5)];
      const long long limit = limits[pick(6)];
      auto expected = from_rows.changes(account, cursor, limit);
      ASSERT_TRUE(expected.ok());
      // Twice each: the second pull finds the page kept by the first.
      for (int again = 0; again < 2; ++again) {
        auto served = servers[pick(2)]->changes(account, cursor, limit);
        ASSERT_TRUE(served.ok());
        ASSERT_EQ(joined(**served), joined(**expected))
            << "step " << step << ", cursor " << cursor << ", limit " << limit << ", head " << head;
        // As a worker answers a pull whose token lookup read the head in the same statement.
        auto given_head = servers[pick(2)]->changes(account, cursor, limit, head);
        ASSERT_TRUE(given_head.ok());
        ASSERT_EQ(joined(**given_head), joined(**expected))
            << "given the head: step " << step << ", cursor " << cursor << ", limit " << limit;
        if (auto at_once = servers[pick(2)]->changes_at_once(account, head, cursor, limit)) {
          ++answered_at_once;
          ASSERT_EQ(joined(*at_once), joined(**expected))
              << "at once: step " << step << ", cursor " << cursor << ", limit " << limit;
        }
      }
    }
  }
  EXPECT_GT(answered_at_once, 100);  // kept pages and polls at the head, as most pulls are
  // A service that keeps no pages answers nothing at once: every pull then reads the rows.
  EXPECT_EQ(from_rows.changes_at_once(accounts[0], 1, 0, 100), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Databases, FeedPages, ::testing::Values("sqlite", "postgresql"));

TEST(FeedCache, ServesAPageOnlyAtTheSeqItWasKeptAt) {
  sync::FeedCache cache(1 << 20);
  cache.keep("a", 7, 0, 100, page_of({"page at 7"}));
  ASSERT_NE(cache.find("a", 7, 0, 100), nullptr);
  EXPECT_EQ(cache.find("a", 7, 0, 100)->front(), "page at 7");
  EXPECT_EQ(cache.find("a", 8, 0, 100), nullptr);  // the account changed since
  EXPECT_EQ(cache.find("a", 7, 0, 50), nullptr);   // another page size
  EXPECT_EQ(cache.find("b", 7, 0, 100), nullptr);  // another account

  cache.keep("a", 9, 0, 100, page_of({"page at 9"}));
  EXPECT_EQ(cache.find("a", 7, 0, 100), nullptr);
  cache.keep("a", 8, 0, 100, page_of({"late page at 8"}));  // read before the page at 9 was kept
  EXPECT_EQ(cache.find("a", 8, 0, 100), nullptr);
  EXPECT_EQ(cache.find("a", 9, 0, 100)->front(), "page at 9");
}

TEST(FeedCache, StaysWithinItsBytesDroppingTheAccountsUsedLeast) {
  const std::string page(1000, 'x');
  sync::FeedCache cache(3500);
  cache.keep("a", 1, 0, 100, page_of({page}));
  cache.keep("b", 1, 0, 100, page_of({page}));
  cache.keep("c", 1, 0, 100, page_of({page}));
  ASSERT_NE(cache.find("a", 1, 0, 100), nullptr);  // a is now used more recently than b
  cache.keep("d", 1, 0, 100, page_of({page}));
  EXPECT_EQ(cache.find("b", 1, 0, 100), nullptr);
  EXPECT_NE(cache.find("a", 1, 0, 100), nullptr);
  EXPECT_NE(cache.find("c", 1, 0, 100), nullptr);
  EXPECT_NE(cache.find("d", 1, 0, 100), nullptr);

  cache.keep("e", 1, 0, 100, page_of({std::string(4000, 'x')}));  // larger than the whole cache
  EXPECT_EQ(cache.find("e", 1, 0, 100), nullptr);
  EXPECT_NE(cache.find("d", 1, 0, 100), nullptr);
}

TEST(FeedCache, KeepsAFewPagesPerAccount) {
  sync::FeedCache cache(1 << 20);
  for (long long cursor = 0; cursor < 5; ++cursor)
    cache.keep("a", 9, cursor, 100, page_of({"page"}));
  EXPECT_EQ(cache.find("a", 9, 0, 100), nullptr);  // the oldest made room
  for (long long cursor = 1; cursor < 5; ++cursor)
    EXPECT_NE(cache.find("a", 9, cursor, 100), nullptr);
}

}  // namespace
