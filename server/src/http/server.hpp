// The HTTP server: the API router under /api/, CORS, the web UI elsewhere, and a clean stop.
// Connections are served by a few I/O threads; requests run on a pool of worker threads, so a slow
// or idle connection holds no worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/failure.hpp"
#include "http/cors.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace tarnoveli::server::http {

struct ServerSettings {
  std::string host;
  int port = 0;
  int threads = 16;               // workers running requests
  std::string tls_cert, tls_key;  // both set: https
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_headers = 100;
  std::chrono::seconds header_timeout{10}, body_timeout{60}, idle_timeout{60};
  // I/O threads at least: one per core up to eight otherwise. An I/O thread that answers a short
  // read itself waits out the database's round trip, where there is one.
  int least_io_threads = 0;
};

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
