// Test fixture: the real tarnoveli-server binary on loopback with a fresh data folder.
// The database comes from TARNOVELI_TEST_DATABASE: unset or "sqlite" = SQLite in the data folder;
// "postgresql" = a fresh database per server on this test binary's throwaway cluster (PgCluster).
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace soci {
class session;
}

namespace tarnoveli::test {

struct ServerOptions {
  std::vector<std::string> args = {};                         // extra settings
  std::vector<std::pair<std::string, std::string>> env = {};  // extra environment
  std::string database_url = {};                              // empty = a fresh database as above
  bool web_root = false;  // true: --web-root is a fresh, empty folder (web_dir())
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = {});  // starts and waits for the "listening on"
                                                       // line; throws on failure
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  static bool on_postgres();
  // A database URL for several servers to share: a fresh PostgreSQL database, or an SQLite file in
  // a fresh folder.
  static std::string fresh_database_url();

  const std::string& base_url() const {
    return base_url_;
  }  // http://127.0.0.1:PORT (https:// with TLS)
  int port() const { return port_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& web_dir() const { return web_dir_; }
  const std::string& database_url() const { return database_url_; }  // as given to --database

  httplib::Client client() const;

  // Every spooled mail, optionally only those to one address, oldest first.
  std::vector<nlohmann::json> mail(const std::string& to = "") const;
  // The 6-digit code in the newest mail to the address; empty when there is none.
  std::string latest_code(const std::string& to) const;

  // Runs SQL on the server's database (for a test to reach what no endpoint does, e.g. disabling an
  // account).
  void execute_sql(const std::string& sql) const;
  // Opens a session of the test's own on the server's database (e.g. to hold a lock meanwhile).
  void open_session(soci::session& sql) const;
  // Runs a query whose answer is one whole number (e.g. a COUNT).
  long long query_number(const std::string& sql) const;

  // SIGTERM, then SIGKILL after a few seconds; answers the exit status as from waitpid.
  int stop();
  pid_t pid() const {
    return pid_;
  }  // e.g. to kill the server without warning; stop() still reaps it
  std::string stderr_text() const;

 private:
  std::string data_dir_, web_dir_, database_url_, base_url_;
  std::string stderr_path_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

// JSON helpers for the tests: a request's answer as status plus parsed body.
struct Answer {
  int status = 0;
  nlohmann::json body;  // null when the body was not JSON
  std::string content_type;
  std::string text;
  httplib::Headers headers;
};

Answer request(httplib::Client& client, const std::string& method, const std::string& path,
               const nlohmann::json* body = nullptr, const std::string& bearer = "",
               const httplib::Headers& headers = {});
Answer request_raw(httplib::Client& client, const std::string& method, const std::string& path,
                   const std::string& body, const std::string& content_type,
                   const std::string& bearer = "");

}  // namespace tarnoveli::test
