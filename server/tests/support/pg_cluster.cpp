#include "pg_cluster.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tarnoveli::test {
namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";
const std::string kUser = "tarnoveli";

std::mutex& cluster_mutex() {
  static std::mutex m;
  return m;
}

// initdb refuses to run as root, so under root every cluster command runs as the postgres user.
std::vector<std::string> as_cluster_owner(std::vector<std::string> argv) {
  if (geteuid() != 0) return argv;
  std::vector<std::string> wrapped{"/usr/sbin/runuser", "-u", "postgres", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Runs argv (no shell) with stdout and stderr appended to log; answers the exit status, -1 when it
// did not run. Inherited descriptors are closed so that the postmaster never holds a test's pipes
// open.
int run(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind: " + std::string(std::strerror(errno)));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// The folder of the cluster the suites of one CTest run share, named by the CTest process.
const std::string kRunPrefix = "tarnoveli-pg-ctest-";

std::string run_folder(pid_t ctest) {
  return (std::filesystem::temp_directory_path() / (kRunPrefix + std::to_string(ctest))).string();
}

void hand_to_cluster_owner(const std::string& folder) {
  if (geteuid() != 0) return;
  const passwd* pw = getpwnam("postgres");
  if (!pw || chown(folder.c_str(), pw->pw_uid, pw->pw_gid) != 0)
    throw std::runtime_error("cannot hand " + folder + " to the postgres user");
}

std::vector<std::string> stop_argv(const std::string& root) {
  return as_cluster_owner({kBin + "pg_ctl", "-D", root + "/data", "-m", "immediate", "stop"});
}

// Stops the cluster in root, if one runs there, and removes the folder.
void remove_cluster(const std::string& root) {
  run(stop_argv(root), "/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// Forks a process that waits until `fd` is readable (the write end of a pipe closed, or the
// process of a pidfd ended), then stops the cluster in root and removes the folder.
pid_t remove_when_readable(const std::string& root, int fd) {
  // The watcher holds no other descriptor of this process, and everything it needs is built
  // before fork.
  const auto stop = stop_argv(root);
  const std::vector<std::string> rm{"/bin/rm", "-rf", root};
  std::vector<char*> stop_args, rm_args;
  for (const auto& a : stop) stop_args.push_back(const_cast<char*>(a.c_str()));
  stop_args.push_back(nullptr);
  for (const auto& a : rm) rm_args.push_back(const_cast<char*>(a.c_str()));
  rm_args.push_back(nullptr);

  const pid_t watcher = fork();
  if (watcher < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (watcher > 0) return watcher;
  dup2(fd, 3);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  close_range(4, ~0U, 0);
  setsid();  // a Ctrl-C meant for the test must not kill the watcher before it cleans up
  pollfd ended{3, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  pid_t stopper = fork();
  if (stopper == 0) {
    execv(stop_args[0], stop_args.data());
    _exit(127);
  }
  if (stopper > 0) waitpid(stopper, nullptr, 0);
  execv(rm_args[0], rm_args.data());
  _exit(127);
}

}  // namespace

PgCluster& PgCluster::shared() {
  static PgCluster cluster =
      std::getenv("TARNOVELI_TEST_PG_RUN") ? PgCluster(run_folder(getppid()), true) : PgCluster();
  return cluster;
}

PgCluster::PgCluster() {
  char templ[] = "/tmp/tarnoveli-pg-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  root_ = templ;
  hand_to_cluster_owner(root_);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  watcher_ = remove_when_readable(root_, fds[0]);
  close(fds[0]);
  watcher_pipe_ = fds[1];

  start();
}

PgCluster::PgCluster(const std::string& run_root, bool started) : root_(run_root), own_(false) {
  if (!started) return;
  std::ifstream port_file(root_ + "/port");
  if (!(port_file >> port_))
    throw std::runtime_error("no cluster of this CTest run in " + root_ +
                             ": the fixture server.pg_cluster.start makes it (run through ctest)");
}

void PgCluster::start_for_run() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kRunPrefix, 0) != 0) continue;
    const pid_t ctest = static_cast<pid_t>(std::atoi(name.c_str() + kRunPrefix.size()));
    if (ctest == getppid() || (ctest > 0 && kill(ctest, 0) != 0 && errno == ESRCH))
      remove_cluster(entry.path().string());
  }

  const std::string root = run_folder(getppid());
  if (mkdir(root.c_str(), 0755) != 0)
    throw std::runtime_error("mkdir " + root + ": " + std::strerror(errno));
  hand_to_cluster_owner(root);
  const int ctest = static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0));
  if (ctest < 0) {
    remove_cluster(root);
    throw std::runtime_error("pidfd_open: " + std::string(std::strerror(errno)));
  }
  remove_when_readable(root, ctest);
  close(ctest);

  try {
    PgCluster cluster(root, false);
    cluster.start();
    std::ofstream(root + "/port.new") << cluster.port_ << "\n";
    std::filesystem::rename(root + "/port.new", root + "/port");
  } catch (...) {
    remove_cluster(root);
    throw;
  }
}

void PgCluster::stop_for_run() { remove_cluster(run_folder(getppid())); }

void PgCluster::start() {
  const std::string data = root_ + "/data";
  const std::string setup_log = root_ + "/setup.log";
  // A throwaway cluster: neither initdb (--no-sync) nor the server (fsync=off) waits for the disk.
  if (run(as_cluster_owner({kBin + "initdb", "-D", data, "-A", "trust", "-U", kUser, "-E", "UTF8",
                            "--no-locale", "--no-sync"}),
          setup_log) != 0)
    throw std::runtime_error("initdb failed:\n" + read_file(setup_log));

  // The port is free when picked but may be taken before the postmaster binds it; try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = free_loopback_port();
    if (start_on(port, setup_log)) {
      port_ = port;
      return;
    }
  }
  throw std::runtime_error("pg_ctl start failed:\n" + read_file(setup_log) +
                           read_file(root_ + "/server.log"));
}

bool PgCluster::start_on(int port, const std::string& log) {
  const std::string options = "-p " + std::to_string(port) + " -k " + root_ +
                              " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200";
  return run(as_cluster_owner({kBin + "pg_ctl", "-D", root_ + "/data", "-l", root_ + "/server.log",
                               "-o", options, "-w", "start"}),
             log) == 0;
}

void PgCluster::expect_own(const char* what) const {
  if (!own_)
    throw std::logic_error(std::string(what) +
                           " would break every suite on the run's cluster: the suite needs a "
                           "cluster of its own (its test without the shared cluster's fixture)");
}

void PgCluster::stop() {
  expect_own("stop");
  const std::string log = root_ + "/restart.log";
  if (run(as_cluster_owner({kBin + "pg_ctl", "-D", root_ + "/data", "-m", "immediate", "stop"}),
          log) != 0)
    throw std::runtime_error("pg_ctl stop failed:\n" + read_file(log));
}

void PgCluster::resume() {
  expect_own("resume");
  const std::string log = root_ + "/restart.log";
  if (!start_on(port_, log)) throw std::runtime_error("pg_ctl start failed:\n" + read_file(log));
}

void PgCluster::restart() {
  expect_own("restart");
  const std::string data = root_ + "/data";
  const std::string log = root_ + "/restart.log";
  // restart keeps the options of the last start (the port among them).
  if (run(as_cluster_owner({kBin + "pg_ctl", "-D", data, "-l", root_ + "/server.log", "-m",
                            "immediate", "-w", "restart"}),
          log) != 0)
    throw std::runtime_error("pg_ctl restart failed:\n" + read_file(log));
}

PgCluster::~PgCluster() {
  if (!made_.empty()) {
    // FORCE: a server the test killed may still hold a connection.
    std::vector<std::string> drop{
        kBin + "psql", "-h",  "127.0.0.1", "-p",       std::to_string(port_),
        "-U",          kUser, "-d",        "postgres", "-q"};
    for (const std::string& name : made_)
      drop.insert(drop.end(), {"-c", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"});
    run(drop, "/dev/null");
  }
  if (watcher_pipe_ >= 0) close(watcher_pipe_);
  if (watcher_ > 0) waitpid(watcher_, nullptr, 0);
}

std::string PgCluster::create_database() {
  std::lock_guard lock(cluster_mutex());
  // Named by the process too: the suites of a CTest run share its cluster.
  const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  const std::string log = root_ + "/createdb-" + std::to_string(getpid()) + ".log";
  if (run({kBin + "createdb", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", kUser, name},
          log) != 0)
    throw std::runtime_error("createdb failed:\n" + read_file(log));
  if (!own_) made_.push_back(name);
  return "postgresql://host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + name +
         " user=" + kUser;
}

}  // namespace tarnoveli::test
