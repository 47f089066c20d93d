/*
 * Runs the server binary as a child process on a loopback port, with a temporary data folder of
 * its own and its stderr kept in a file there, and waits for the "listening on" line on its stdout
 * before the constructor returns. The destructor stops and reaps the child, fails the test if the
 * stderr file holds a sanitizer report, and removes the data folder. Tests reach the server
 * through a fresh httplib client per call, read its spooled mail, and run SQL on its database
 * through a soci session opened from the database URL. request and request_raw map a method name
 * to the matching httplib call and turn the reply into an Answer, whose body is null when the
 * reply is not JSON.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pg_cluster.hpp"

// The process environment, copied into the child's envp below after dropping every TARNOVELI_
// variable.
extern char** environ;

namespace tarnoveli::test {

namespace {

// A server built with a sanitizer writes its reports to stderr and may end at the first one, which
// the test sees only as refused connections; the report itself fails the test.
void expect_no_sanitizer_report(const std::string& server_stderr) {
  // The marks are tried in order and the first hit adds one failure carrying the whole stderr,
  // then returns, so a log with several reports still fails the test only once.
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "WARNING: ThreadSanitizer", "runtime error:"}) {
    if (server_stderr.find(mark) != std::string::npos) {
      ADD_FAILURE() << "the server's sanitizer reported:\n" << server_stderr;
      return;
    }
  }
}

// A set, non-empty TARNOVELI_BIN wins over the build directory compiled in as
// TARNOVELI_BUILD_BIN_DIR; an empty value counts as unset.
std::string server_binary() {
  const char* bin = std::getenv("TARNOVELI_BIN");
  std::string dir = bin && *bin ? bin : TARNOVELI_BUILD_BIN_DIR;
  return dir + "/tarnoveli-server";
}

// mkdtemp overwrites the six trailing X's in place, so the pattern must be a writable string
// passed by data(); the created folder's path is returned, and a failure throws.
std::string make_temp_dir(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which is what
// stderr_text and mail see before the server writes anything.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Only the prefix is checked, so "postgres" and "postgresql" both select PostgreSQL; unset,
// "sqlite" or any other value means SQLite.
bool ServerProcess::on_postgres() {
  const char* kind = std::getenv("TARNOVELI_TEST_DATABASE");
  return kind != nullptr && std::string(kind).rfind("postgres", 0) == 0;
}

// The URL exists before any server starts, so several ServerProcess objects can be given it; the
// SQLite file lives in a folder of its own rather than in a server's data folder, so it outlives
// each server's cleanup.
std::string ServerProcess::fresh_database_url() {
  if (on_postgres()) return PgCluster::shared().create_database();
  return "sqlite://" + make_temp_dir("tarnoveli-db") + "/shared.db";
}

// All the strings that argv and envp point into are locals of this constructor, which is why they
// are built here and used only up to execve in the child.
ServerProcess::ServerProcess(ServerOptions options) {
  data_dir_ = make_temp_dir("tarnoveli-server");
  stderr_path_ = data_dir_ + "/server.stderr";
  database_url_ = options.database_url;
  // In SQLite mode with no URL given, no --database is passed and the server keeps its own file in
  // the data folder, which open_database assumes to be tarnoveli.db; in PostgreSQL mode the fresh
  // database is made here so database_url() reports it.
  if (database_url_.empty() && on_postgres()) database_url_ = PgCluster::shared().create_database();
  if (options.web_root) {
    web_dir_ = data_dir_ + "/web";
    std::filesystem::create_directories(web_dir_);
  }

  // Port 0 lets the kernel pick a free port; the real port is learned from the ready line read
  // below.
  std::vector<std::string> args = {server_binary(), "--listen", "127.0.0.1:0", "--data-dir",
                                   data_dir_};
  if (!database_url_.empty()) args.insert(args.end(), {"--database", database_url_});
  // --web-root is always given; without web_root it names a folder under the data folder that is
  // never created.
  args.insert(args.end(), {"--web-root", web_dir_.empty() ? data_dir_ + "/no-web-ui" : web_dir_});
  args.insert(args.end(), options.args.begin(), options.args.end());

  // The server's settings come only from this test, never from the environment running it.
  std::vector<std::string> env_text;
  // For example TARNOVELI_BIN or TARNOVELI_TEST_DATABASE are dropped here; options.env is appended
  // afterwards, so a test can still set such a variable explicitly.
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("TARNOVELI_", 0) != 0) env_text.emplace_back(*e);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);

  // argv and envp hold raw pointers into args and env_text, so neither vector may change size
  // after this point.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of any other exec'd process; in the child, dup2 to fd 1
  // makes a copy without the flag, so only stdout survives exec.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The server ends with this program, also when the program is killed (a CTest timeout, a killed
  // run): a server left behind would keep its port and its database cluster in use. The signal
  // follows the thread that forks, so a server is started from the test's own thread, never from a
  // worker thread that ends before the test does.
  const pid_t parent = ::getpid();
  // The stderr path and the failure message are prepared before fork, so the child does no
  // allocation between fork and exec.
  const char* stderr_path = stderr_path_.c_str();
  const std::string not_run = "cannot run " + args[0] + "\n";
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only calls that are safe in the child of a threaded program, up to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent had already died between fork and prctl, the death signal would never come;
    // comparing with the pid saved before fork catches that case and exits at once.
    if (::getppid() != parent) ::_exit(127);
    // Stderr is appended to the file in the data folder and stdin comes from /dev/null, so the
    // server never waits on the test's terminal.
    const int err = ::open(stderr_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed; the message lands in the stderr file, so the readiness
    // loop's error text names the binary, and the exit code is 127 either way.
    if (::write(2, not_run.data(), not_run.size()) < 0) ::_exit(127);
    ::_exit(127);
  }
  ::close(out[1]);
  // The read end stays open for the object's lifetime; the destructor or the failure path below
  // closes it.
  stdout_fd_ = out[0];
  // A failed fork throws after the write end is closed, leaving pid_ at -1 so stop() does nothing.
  if (pid_ < 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }

  // Output may arrive in several reads, so every byte is kept in seen and the regex is retried on
  // the whole text each time.
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Group 1 is the base URL with its scheme (http, or https with TLS), group 2 the port digits;
  // the trailing newline makes sure the line is complete.
  std::regex ready("tarnoveli-server listening on (https?://127\\.0\\.0\\.1:(\\d+))\n");
  std::smatch match;
  while (!std::regex_search(seen, match, ready)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{stdout_fd_, POLLIN, 0};
    // With the 30 s used up, poll is skipped; a timeout, a poll error, end of file because the
    // server exited, and a read error all give n <= 0.
    bool readable = left.count() > 0 && ::poll(&fd, 1, static_cast<int>(left.count())) > 0;
    char buffer[512];
    ssize_t n = readable ? ::read(stdout_fd_, buffer, sizeof buffer) : 0;
    // The constructor throws here, so the destructor will not run: the child is stopped and
    // reaped, its stderr is read before the data folder holding it is removed, and the pipe is
    // closed by hand.
    if (n <= 0) {
      stop();
      std::string why = stderr_text();
      ::close(stdout_fd_);
      stdout_fd_ = -1;
      std::error_code ignored;
      std::filesystem::remove_all(data_dir_, ignored);
      throw std::runtime_error("the server did not get ready: " + why);
    }
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  // match points into seen, which is still alive here.
  base_url_ = match[1];
  port_ = std::stoi(match[2]);
}

ServerProcess::~ServerProcess() {
  // Stopping first lets the server finish writing its stderr, so the sanitizer check reads the
  // complete file before the folder holding it is removed.
  stop();
  expect_no_sanitizer_report(stderr_text());
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

int ServerProcess::stop() {
  // pid_ is -1 after a stop or a failed start, so a second call, such as the destructor's after an
  // explicit stop(), sends nothing and answers 0; a child the test already killed with SIGKILL is
  // still reaped here.
  if (pid_ <= 0) return 0;
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    // Polls every 10 ms for up to 5 s; past that the child gets SIGKILL and a blocking wait, so
    // stop() never returns with the child unreaped.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // The raw waitpid status, to be read with WIFEXITED, WEXITSTATUS and the like.
  return status;
}

std::string ServerProcess::stderr_text() const { return read_file(stderr_path_); }

// Each call builds a new client, so each thread of a test takes its own.
httplib::Client ServerProcess::client() const {
  httplib::Client client(base_url_);
  client.enable_server_certificate_verification(
      false);  // tests with TLS use a self-signed certificate
  // Ceilings, not waits: on a loaded machine a registration (two password hashes) has taken
  // over 30 s.
  client.set_connection_timeout(5, 0);
  // Read and write ceilings of 120 s, as the comment above explains.
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  return client;
}

// The spool holds one JSON object per line, oldest first; blank lines are skipped, a line that is
// not JSON throws from parse, and an empty `to` keeps every mail.
std::vector<nlohmann::json> ServerProcess::mail(const std::string& to) const {
  std::vector<nlohmann::json> mails;
  std::istringstream lines(read_file(data_dir_ + "/mail-spool.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    nlohmann::json mail = nlohmann::json::parse(line);
    if (to.empty() || mail.value("to", "") == to) mails.push_back(std::move(mail));
  }
  return mails;
}

// Only the newest mail to the address is searched, and in it the first run of exactly six digits
// standing alone: \b on both sides means a run of seven digits gives no match.
std::string ServerProcess::latest_code(const std::string& to) const {
  auto mails = mail(to);
  if (mails.empty()) return {};
  std::string text = mails.back().value("text", "");
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("\\b(\\d{6})\\b"))) return {};
  return match[1];
}

namespace {

void open_database(soci::session& sql, const std::string& database_url,
                   const std::string& data_dir) {
  if (database_url.empty()) {
    sql.open(soci::sqlite3, "db=" + data_dir + "/tarnoveli.db timeout=10");
  } else if (database_url.rfind("sqlite://", 0) == 0) {
    sql.open(soci::sqlite3, "db=" + database_url.substr(9) + " timeout=10");
  } else {
    // Everything after "://" is handed to soci's PostgreSQL backend as its connection string.
    sql.open(soci::postgresql, database_url.substr(database_url.find("://") + 3));
  }
}

}  // namespace

void ServerProcess::open_session(soci::session& sql) const {
  open_database(sql, database_url_, data_dir_);
}

// A new session per call, closed on return, so the statement runs in its own session and nothing
// stays open afterwards.
void ServerProcess::execute_sql(const std::string& sql_text) const {
  soci::session sql;
  open_database(sql, database_url_, data_dir_);
  sql << sql_text;
}

// The first column of the first row is read into value, which starts at 0.
long long ServerProcess::query_number(const std::string& sql_text) const {
  soci::session sql;
  open_database(sql, database_url_, data_dir_);
  long long value = 0;
  sql << sql_text, soci::into(value);
  return value;
}

namespace {

// A method the server does not know, sent as written.
httplib::Result other_method(httplib::Client& client, const std::string& method,
                             const std::string& path, const httplib::Headers& headers) {
  // Built by hand because httplib has no call for an arbitrary method; no body is sent.
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = headers;
  return client.send(request);
}

Answer send(httplib::Client& client, const std::string& method, const std::string& path,
            httplib::Headers headers, const std::string& body, const std::string& content_type,
            const std::string& bearer) {
  // An empty bearer sends no Authorization header at all, which the tests use to get a 401.
  if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
  // GET and OPTIONS send no body even when one is given; any method name not listed goes through
  // other_method.
  httplib::Result result =
      method == "GET"       ? client.Get(path.c_str(), headers)
      : method == "DELETE"  ? client.Delete(path.c_str(), headers, body, content_type.c_str())
      : method == "PUT"     ? client.Put(path.c_str(), headers, body, content_type.c_str())
      : method == "PATCH"   ? client.Patch(path.c_str(), headers, body, content_type.c_str())
      : method == "OPTIONS" ? client.Options(path.c_str(), headers)
      : method == "POST"    ? client.Post(path.c_str(), headers, body, content_type.c_str())
                            : other_method(client, method, path, headers);
  // A transport failure such as a refused connection or a timeout throws, so an Answer's status
  // always comes from the server.
  if (!result)
    throw std::runtime_error(method + " " + path +
                             " failed: " + httplib::to_string(result.error()));
  Answer answer;
  answer.status = result->status;
  answer.text = result->body;
  answer.headers = result->headers;
  answer.content_type = result->get_header_value("Content-Type");
  // With no callback and exceptions off, parse answers a discarded value for text that is not
  // JSON; it becomes null so tests can check body.is_null().
  answer.body = nlohmann::json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

}  // namespace

Answer request_raw(httplib::Client& client, const std::string& method, const std::string& path,
                   const std::string& body, const std::string& content_type,
                   const std::string& bearer) {
  // The body is sent byte for byte, so tests can post broken JSON or exact payload text.
  return send(client, method, path, {}, body, content_type, bearer);
}

Answer request(httplib::Client& client, const std::string& method, const std::string& path,
               const nlohmann::json* body, const std::string& bearer,
               const httplib::Headers& extra) {
  // With no body, both the body and the content type are empty.
  return send(client, method, path, extra, body ? body->dump() : "", body ? "application/json" : "",
              bearer);
}

}  // namespace tarnoveli::test
