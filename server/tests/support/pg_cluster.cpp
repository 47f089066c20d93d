#include "pg_cluster.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

}  // namespace

PgCluster& PgCluster::shared() {
  static PgCluster cluster;
  return cluster;
}

PgCluster::PgCluster() {
  char templ[] = "/tmp/tarnoveli-pg-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  root_ = templ;
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw || chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
      throw std::runtime_error("cannot hand " + root_ + " to the postgres user");
  }

  // The watcher is forked before anything else so it holds no other descriptor of this process.
  // Everything it needs is built here, before fork.
  const std::string data = root_ + "/data";
  const auto stop_argv = as_cluster_owner({kBin + "pg_ctl", "-D", data, "-m", "immediate", "stop"});
  const std::vector<std::string> rm_argv{"/bin/rm", "-rf", root_};
  std::vector<char*> stop_args, rm_args;
  for (const auto& a : stop_argv) stop_args.push_back(const_cast<char*>(a.c_str()));
  stop_args.push_back(nullptr);
  for (const auto& a : rm_argv) rm_args.push_back(const_cast<char*>(a.c_str()));
  rm_args.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  watcher_ = fork();
  if (watcher_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (watcher_ == 0) {
    dup2(fds[0], 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    close_range(4, ~0U, 0);
    setsid();  // a Ctrl-C meant for the test must not kill the watcher before it cleans up
    char byte;
    while (read(3, &byte, 1) != 0) {
      if (errno != EINTR) break;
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
  close(fds[0]);
  watcher_pipe_ = fds[1];

  start();
}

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

void PgCluster::stop() {
  const std::string log = root_ + "/restart.log";
  if (run(as_cluster_owner({kBin + "pg_ctl", "-D", root_ + "/data", "-m", "immediate", "stop"}),
          log) != 0)
    throw std::runtime_error("pg_ctl stop failed:\n" + read_file(log));
}

void PgCluster::resume() {
  const std::string log = root_ + "/restart.log";
  if (!start_on(port_, log)) throw std::runtime_error("pg_ctl start failed:\n" + read_file(log));
}

void PgCluster::restart() {
  const std::string data = root_ + "/data";
  const std::string log = root_ + "/restart.log";
  // restart keeps the options of the last start (the port among them).
  if (run(as_cluster_owner({kBin + "pg_ctl", "-D", data, "-l", root_ + "/server.log", "-m",
                            "immediate", "-w", "restart"}),
          log) != 0)
    throw std::runtime_error("pg_ctl restart failed:\n" + read_file(log));
}

PgCluster::~PgCluster() {
  if (watcher_pipe_ >= 0) close(watcher_pipe_);
  if (watcher_ > 0) waitpid(watcher_, nullptr, 0);
}

std::string PgCluster::create_database() {
  std::lock_guard lock(cluster_mutex());
  const std::string name = "t" + std::to_string(++databases_);
  const std::string log = root_ + "/setup.log";
  if (run({kBin + "createdb", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", kUser, name},
          log) != 0)
    throw std::runtime_error("createdb failed:\n" + read_file(log));
  return "postgresql://host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + name +
         " user=" + kUser;
}

}  // namespace tarnoveli::test
