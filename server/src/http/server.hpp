// The HTTP server: the API router under /api/, CORS, the web UI elsewhere, and a clean stop.
// Connections are served by a few I/O threads; requests run on a pool of worker threads, so a slow
// or idle connection holds no worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "core/failure.hpp"
#include "http/cors.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace tarnoveli::server::http {

// No defaults here: server_settings reads them from the server's settings (config/config.hpp).
struct ServerSettings {
  std::string host;
  int port{};
  int threads{};                  // workers running requests
  std::string tls_cert, tls_key;  // both set: https
  std::size_t max_header_bytes{};
  std::size_t max_headers{};
  std::chrono::seconds header_timeout{}, body_timeout{}, idle_timeout{};
};

ServerSettings server_settings(const Config& config);

class Server {
 public:
  Server(ServerSettings settings, Router router, Cors cors, StaticFiles files);
  ~Server();

  // Binds, calls on_ready with the address ("http://HOST:PORT"), and serves until stop().
  Status run(const std::function<void(const std::string& url)>& on_ready);
  // Stops taking connections, lets the requests being served finish, and makes run() return.
  void stop();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tarnoveli::server::http
