// The notification inbox of the real server on loopback, filled by the operator's notify command:
// newest first, read marks, scoping to the caller, and bad input.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "api_client.hpp"
#include "server_process.hpp"

// Declared so that posix_spawn can hand the test's own environment, including TARNOVELI_BIN, to
// the spawned notify command.
extern char** environ;

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// Runs `tarnoveli-server notify ARGS --database URL` on the server's database; its exit code.
int run_notify(const ServerProcess& server, std::vector<std::string> args) {
  // The subcommand goes first, then the caller's options, then this server's database URL and data
  // dir, so the command writes into the same store that the running server reads.
  const std::string bin = std::string(std::getenv("TARNOVELI_BIN")) + "/tarnoveli-server";
  args.insert(args.begin(), {bin, "notify"});
  args.insert(args.end(), {"--database", server.database_url(), "--data-dir", server.data_dir()});
  std::vector<char*> argv;
  // The argv entries point into the strings of args, so args must stay alive until posix_spawn
  // returns, which it does as a local here.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A failed spawn returns -1, as does a process killed by a signal, so tests that expect exit
  // codes 0, 1 or 2 fail on either.
  if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records a non-fatal failure on any status but 200 and still returns whatever sits at data.items.
// The query is appended verbatim, so it must begin with "?".
json items_of(ServerProcess& server, const Account& who, const std::string& query = "") {
  Answer page = call(server, "GET", "/notifications" + query, who.access_token);
  EXPECT_EQ(page.status, 200) << page.text;
  return page.body["data"]["items"];
}

// Reads the caller's unread counter; get<long long> throws if the field is missing or is not a
// number.
long long unread_of(ServerProcess& server, const Account& who) {
  Answer unread = call(server, "GET", "/notifications/unread", who.access_token);
  EXPECT_EQ(unread.status, 200) << unread.text;
  return unread.body["data"]["unread"].get<long long>();
}

// All tests in the suite share one server and two accounts, so notices created by one test stay
// visible to later ones. For this reason the bad-input test compares counts before and after
// instead of checking absolute values.
class NotificationsHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    // Accounts are registered only after the server exists, because register_account talks to it.
    alice_ = new Account(register_account(*server_, "alice"));
    bob_ = new Account(register_account(*server_, "bob"));
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
    delete server_;
  }
  static ServerProcess* server_;
  static Account* alice_;
  static Account* bob_;
};
ServerProcess* NotificationsHttp::server_ = nullptr;
Account* NotificationsHttp::alice_ = nullptr;
Account* NotificationsHttp::bob_ = nullptr;

TEST_F(NotificationsHttp, OperatorNoticesArriveNewestFirstAndAreMarkedRead) {
  ServerProcess& server = *server_;
  // Uses the separate-value option form; the markup in the body must come back unchanged.
  ASSERT_EQ(run_notify(server, {"--user", "alice", "--title", "第一条", "--body", "<b>A&B</b>"}),
            0);
  // Uses the --opt=value form. The username differs only in case from alice, and the body is
  // empty, yet both are accepted.
  ASSERT_EQ(run_notify(server, {"--user=ALICE", "--title=第二条", "--body="}), 0);

  json items = items_of(server, *alice_);
  ASSERT_EQ(items.size(), 2u);
  // Newest first: the notice sent second is at index 0.
  EXPECT_EQ(items[0]["title"], "第二条");
  EXPECT_EQ(items[1]["title"], "第一条");
  EXPECT_EQ(items[1]["body"], "<b>A&B</b>") << "stored as text; the web UI shows it as text";
  EXPECT_EQ(items[1]["read"], false);
  // The first 19 characters are the date and time to whole seconds, so the remainder must be
  // exactly the offset, with no fractional seconds or Z.
  EXPECT_EQ(items[1]["created_at"].get<std::string>().substr(19), "+08:00");
  EXPECT_EQ(unread_of(server, *alice_), 2);
  EXPECT_EQ(items_of(server, *alice_, "?page_size=1").size(), 1u);

  // Another family can neither see nor mark them: the same 404 as for a missing id.
  EXPECT_TRUE(items_of(server, *bob_).empty());
  // items[1] is the first notice; its id is read as a string for the path.
  const std::string first = items[1]["id"];
  EXPECT_EQ(call(server, "POST", "/notifications/" + first + "/read", bob_->access_token).status,
            404);
  // An unknown id also gives 404, and neither refused mark changes alice's count.
  EXPECT_EQ(call(server, "POST", "/notifications/nope/read", alice_->access_token).status, 404);
  EXPECT_EQ(unread_of(server, *alice_), 2);

  EXPECT_EQ(call(server, "POST", "/notifications/" + first + "/read", alice_->access_token).status,
            200);
  // Marking the same notice twice still answers 200, but the count drops only once, from 2 to 1.
  EXPECT_EQ(call(server, "POST", "/notifications/" + first + "/read", alice_->access_token).status,
            200);
  EXPECT_EQ(unread_of(server, *alice_), 1);
  EXPECT_EQ(items_of(server, *alice_)[1]["read"], true);

  // Bob gets an unread notice before alice's read-all, so the read-all must leave bob at 1 while
  // alice drops to 0.
  ASSERT_EQ(run_notify(server, {"--user", "bob", "--title", "给 bob", "--body", "x"}), 0);
  EXPECT_EQ(call(server, "POST", "/notifications/read-all", alice_->access_token).status, 200);
  EXPECT_EQ(unread_of(server, *alice_), 0);
  EXPECT_EQ(unread_of(server, *bob_), 1) << "read-all marks only the caller's notices";
}

TEST_F(NotificationsHttp, BadInputIsRefusedClearly) {
  ServerProcess& server = *server_;
  // Sizes 0 and 101 lie outside the accepted range. "x" is not a number, and "5x" shows that
  // trailing junk after digits is not ignored.
  for (const char* query : {"?page_size=0", "?page_size=101", "?page_size=x", "?page_size=5x"}) {
    Answer answer =
        call(server, "GET", std::string("/notifications") + query, alice_->access_token);
    EXPECT_EQ(answer.status, 400) << query;
  }
  // An empty token is refused with 401 on both reading and marking.
  EXPECT_EQ(call(server, "GET", "/notifications", "").status, 401);
  EXPECT_EQ(call(server, "POST", "/notifications/read-all", "").status, 401);

  // Exit code 1 is for well-formed commands with refused content: an unknown user, a blank title
  // or a 201-character title. Exit code 2 is for malformed command lines: a missing --body, a
  // --body with no value, or an unknown option.
  const std::vector<std::pair<std::vector<std::string>, int>> commands{
      {{"--user", "nobody", "--title", "t", "--body", "b"}, 1},
      {{"--user", "alice", "--title", "  ", "--body", "b"}, 1},
      {{"--user", "alice", "--title", std::string(201, 'x'), "--body", "b"}, 1},
      {{"--user", "alice", "--title", "t"}, 2},
      {{"--user", "alice", "--title", "t", "--body"}, 2},
      {{"--user", "alice", "--title", "t", "--body", "b", "--no-such-setting", "1"}, 2},
  };
  const long long before = unread_of(server, *alice_);
  // args[3] is the title value, used as the failure label; every entry has at least four elements.
  // None of these failed commands may add a notice.
  for (const auto& [args, code] : commands) EXPECT_EQ(run_notify(server, args), code) << args[3];
  EXPECT_EQ(unread_of(server, *alice_), before);
}

}  // namespace
