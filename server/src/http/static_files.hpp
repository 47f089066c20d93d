// The built web UI at / and /app/, with the history fallback to index.html for page paths.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>

namespace tarnoveli::server::http {

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

  // GET/HEAD of any path outside /api/.
  void serve(const httplib::Request& request, httplib::Response& response) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tarnoveli::server::http
