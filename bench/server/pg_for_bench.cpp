// Starts a throwaway PostgreSQL cluster for the benchmark run, prints one database URL per line for
// the number asked and then the cluster's folder, then keeps the cluster until its standard input
// closes.
#include <iostream>
#include <string>

#include "pg_cluster.hpp"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 1;
  try {
    auto& cluster = tarnoveli::test::PgCluster::shared();
    for (int i = 0; i < count; ++i) std::cout << cluster.create_database() << std::endl;
    std::cout << cluster.folder() << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "pg_for_bench: " << error.what() << "\n";
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}
