/*
 * Emits one operator line per call on standard error.
 */
#include "core/report.hpp"

#include <iostream>
#include <mutex>
#include <string>

namespace tarnoveli::server {

void report(std::string_view where, std::string_view what) {
  static std::mutex writing;
  std::string line = "tarnoveli-server: ";
  line.append(where).append(": ").append(what).append("\n");
  // Only the write is locked, because the line is built beforehand and the flush sends it at once.
  std::lock_guard<std::mutex> hold(writing);
  std::cerr << line << std::flush;
}

}  // namespace tarnoveli::server
