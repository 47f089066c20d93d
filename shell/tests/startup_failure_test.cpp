#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

// A real process of the shell whose compiled-in version does not parse: the context build fails on
// the start-up thread and the process ends with 101 before GTK is touched. A bogus display makes
// any attempt to open a window fail with a different message, which the test would see.
TEST(Startup, AFailingContextExitsWith101BeforeAnyWindow) {
  char err_path[] = "/tmp/tarnoveli-startup-XXXXXX";
  const int fd = mkstemp(err_path);
  ASSERT_GE(fd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  const char* argv[] = {TARNOVELI_BROKEN_SHELL, nullptr};
  const char* envp[] = {"DISPLAY=:65000", "WAYLAND_DISPLAY=", "HOME=/nonexistent", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TARNOVELI_BROKEN_SHELL, &actions, nullptr, const_cast<char**>(argv),
                        const_cast<char**>(envp)),
            0);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(err_path);
  std::stringstream err;
  err << in.rdbuf();
  std::remove(err_path);
  ASSERT_TRUE(WIFEXITED(status)) << err.str();
  EXPECT_EQ(WEXITSTATUS(status), 101) << err.str();
  EXPECT_NE(err.str().find("the generated application context failed during its creation"),
            std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("one.zero.six"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("display"), std::string::npos) << err.str();
}

}  // namespace
