// A throwaway PostgreSQL 15 cluster for tests: its own temp folder, a free loopback port, no system
// service.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarnoveli::test {

class PgCluster {
 public:
  // The process-wide cluster, started on first use. It is stopped and its folder removed when the
  // process ends, also when the process dies: a watcher process notices that its pipe closed and
  // cleans up. Throws std::runtime_error with initdb's or pg_ctl's output when the cluster cannot
  // start.
  // With TARNOVELI_TEST_PG_RUN set it is instead the cluster the suites of one CTest run share
  // (start_for_run), which this process neither starts nor stops: the databases it made are
  // dropped when it ends.
  static PgCluster& shared();

  // The CTest run's cluster, made and removed by the fixtures around the PostgreSQL suites; CTest
  // is the parent of the fixtures and of every suite. start_for_run first removes the clusters of
  // runs whose CTest has gone, and leaves a watcher that removes this one when CTest ends, also
  // when it is killed before its cleanup fixture runs.
  static void start_for_run();
  static void stop_for_run();

  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;
  ~PgCluster();

  // A new, empty database; answers its connection URL in the form the server's --database takes:
  // postgresql://host=127.0.0.1 port=P dbname=D user=tarnoveli
  std::string create_database();

  // Stops the cluster at once, as a crash would, and starts it again on the same port; every
  // connection to it breaks. Only on a cluster of the process's own: others share the run's.
  void restart();
  // An outage: stop() as a crash would, resume() starts the cluster again on the same port.
  void stop();
  void resume();

  int port() const { return port_; }
  const std::string& folder() const { return root_; }

 private:
  PgCluster();
  PgCluster(const std::string& run_root, bool started);  // the run's cluster
  void start();
  bool start_on(int port, const std::string& log);
  void expect_own(const char* what) const;

  std::string root_;  // owned by the postgres user; holds data/, the socket and the logs
  int port_ = 0;
  int databases_ = 0;
  bool own_ = true;
  std::vector<std::string> made_;  // on the run's cluster: the databases to drop at the end
  int watcher_pipe_ = -1;  // write end; closing it tells the watcher to stop and remove the cluster
  pid_t watcher_ = -1;
};

}  // namespace tarnoveli::test
