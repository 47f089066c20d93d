// The HTTP server: the API router under /api/, CORS, the web UI elsewhere, and a clean stop.
#pragma once

#include <httplib.h>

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
  int threads = 16;
  std::string tls_cert, tls_key;  // both set: https
};

class Server {
 public:
  Server(ServerSettings settings, Router router, Cors cors, StaticFiles files);
  ~Server();

  // Binds, calls on_ready with the address ("http://HOST:PORT"), and serves until stop().
  Status run(const std::function<void(const std::string& url)>& on_ready);
  void stop();

 private:
  void install();

  ServerSettings settings_;
  Router router_;
  Cors cors_;
  StaticFiles files_;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace tarnoveli::server::http
