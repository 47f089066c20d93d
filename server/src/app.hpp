// The server program: settings in, database migrated, every area's routes registered, serving until
// stopped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app_context.hpp"
#include "catalogue/catalogue.hpp"
#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/failure.hpp"

namespace tarnoveli::server {

namespace http {
class Server;
}

class App {
 public:
  static Result<std::unique_ptr<App>> create(Config config, Clock clock = Clock());
  ~App();

  // Serves until stop(); on_ready gets the address once the port is bound.
  Status run(const std::function<void(const std::string& url)>& on_ready);
  void stop();

 private:
  App(Config config, Clock clock);

  Config config_;
  Clock clock_;
  std::unique_ptr<store::Database> db_;
  std::unique_ptr<mail::Mailer> mailer_;
  std::unique_ptr<AppContext> context_;
  catalogue::Catalogue catalogue_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace tarnoveli::server
