// The PostgreSQL cluster the suites of one CTest run share: `start` before the first of them,
// `stop` after the last (the fixtures server.pg_cluster.start and server.pg_cluster.stop).
#include <iostream>
#include <string>

#include "pg_cluster.hpp"

int main(int argc, char** argv) {
  const std::string step = argc == 2 ? argv[1] : "";
  try {
    if (step == "start") {
      tarnoveli::test::PgCluster::start_for_run();
    } else if (step == "stop") {
      tarnoveli::test::PgCluster::stop_for_run();
    } else {
      std::cerr << "usage: pg_cluster_fixture start|stop\n";
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << "pg_cluster_fixture " << step << ": " << error.what() << "\n";
    return 1;
  }
}
