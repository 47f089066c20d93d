// The built web UI at / and /app/, with the history fallback to index.html for page paths.
#pragma once

#include <filesystem>
#include <string>

#include "http/envelope.hpp"

namespace tarnoveli::server::http {

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}

  // GET/HEAD of any (percent-decoded) path outside /api/: the file, the page, or 404 as text.
  Reply serve(std::string_view path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tarnoveli::server::http
