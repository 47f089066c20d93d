// Load client of the family case: one kept-alive connection per account token, each its own
// device, closed loop (a request, its whole answer, the next request). Of the requests, a set share
// are 20-operation pushes that update the account's seeded lessons, the others pulls of one
// /sync/changes page. wrk cannot tell pulls from pushes in its latencies, give each connection its
// own account or say when a slow answer came, so this small client does.
//
// Prints "name value" lines that bench/server/run reads: counts, per-kind p99, the worst answer
// overall and in the first second (connects included, so a full listen backlog shows), errors, and
// the summed resident memory of the watched server processes over the run.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Defaults that parse starts from; each flag overwrites one field.
struct Settings {
  std::vector<std::pair<std::string, std::string>> targets;  // host, port
  std::vector<std::string> tokens;
  double seconds = 10;
  // Compared against random() % 100, so 0 means only pulls and 100 or more means only pushes.
  int push_percent = 20;
  int page = 100;
  int ops = 20;
  // push_body picks an entity as random() % entities, so updates spread evenly over seed-0 to
  // seed-(entities-1).
  int entities = 200;  // seeded lessons per account, entity ids seed-0 .. seed-(N-1)
  std::string prefix = "/api/v1";
  // Replaces the whole path, query included; when empty, the path is built from prefix and page.
  std::string pull_path;  // overrides the changes page (nginx serving the same bytes)
  std::vector<int> watch_pids;
};

// One answered request. start_s selects the first-second worst, and ms runs from before any
// reconnect to the end of the answer.
struct Sample {
  double start_s;  // since the run began
  double ms;
  bool push;
};

// Each connection's thread writes only its own Tally, so no locking is needed. main sums the
// tallies after every thread has joined.
struct Tally {
  std::vector<Sample> samples;
  long errors_status = 0, errors_connect = 0, errors_read = 0, rejected = 0, reconnects = 0;
};

// The same payload goes into every operation, so pushes differ only in op_id and entity_id.
const std::string lesson_payload =
    R"({"week_plan_id":"6f1d2c8e-3b4a-4c5d-8e9f-0a1b2c3d4e5f","course_id":"0c9b8a7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d",)"
    R"("course_name":"数学","week_day":3,"start_time":"08:30","end_time":"09:15","duration_minutes":45,"points":10,)"
    R"("lesson_date":"2025-03-05","note":"第三单元练习"})";

// A socket closed when it goes out of scope.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  // The moved-from socket is left at -1, so exactly one owner closes the descriptor.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close_now();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { close_now(); }
  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Safe to call repeatedly: the descriptor is reset to -1 after the first close.
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Resolves IPv4 only and tries only the first address. An empty Socket means resolving, creating
// or connecting failed.
Socket connect_to(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
  Socket socket(::socket(found->ai_family, found->ai_socktype, found->ai_protocol));
  bool connected = socket.open() && ::connect(socket.fd(), found->ai_addr, found->ai_addrlen) == 0;
  freeaddrinfo(found);
  if (!connected) return {};
  int one = 1;
  // TCP_NODELAY sends small requests at once instead of letting Nagle's algorithm hold them back
  // and inflate latencies.
  setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return socket;
}

// Loops over partial sends. MSG_NOSIGNAL makes a peer-closed socket return an error instead of
// raising SIGPIPE and killing the client.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

struct Answer {
  int status = 0;
  bool keep_alive = true;
  std::string body;
};

// Reads one HTTP/1.1 answer (Content-Length or chunked); nothing when the connection ended first.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // Bytes past this answer stay in buffer_ and start the next call. That is why one Reader must
  // live as long as its connection.
  std::optional<Answer> next() {
    Answer answer;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    // A head shorter than "HTTP/1.1 200" cannot hold a status line.
    if (head.size() < 12) return std::nullopt;
    // The status code starts at offset 9, just after "HTTP/1.1 ".
    answer.status = std::atoi(head.c_str() + 9);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Header names are matched lowercased; only a connection: close header turns keep_alive off.
    answer.keep_alive = lower.find("\r\nconnection: close") == std::string::npos;
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      if (!read_chunks(answer.body)) return std::nullopt;
    } else {
      std::size_t at = lower.find("\r\ncontent-length:");
      // 17 is the length of "\r\ncontent-length:". The offset found in lower also fits head, since
      // lowering keeps the length, and stoul skips the spaces after the colon. No header means an
      // empty body.
      std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
      if (!read_exactly(length, answer.body)) return std::nullopt;
    }
    return answer;
  }

 private:
  // One recv of up to 64 KiB. false on close or error, which every caller turns into a lost
  // answer.
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool read_exactly(std::size_t length, std::string& into) {
    while (buffer_.size() < length)
      if (!fill()) return false;
    into.append(buffer_, 0, length);
    buffer_.erase(0, length);
    return true;
  }
  bool read_line(std::string& line) {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos)
      if (!fill()) return false;
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return true;
  }
  // Each size line is hex, and stoul stops at any ";" extension. A data chunk is followed by its
  // CRLF. The zero chunk is followed by trailer lines up to an empty line, all of which are
  // consumed so the next answer starts clean.
  bool read_chunks(std::string& into) {
    for (;;) {
      std::string size_line;
      if (!read_line(size_line)) return false;
      std::size_t size = std::stoul(size_line, nullptr, 16);
      if (size == 0) {
        std::string trailer;
        do {
          if (!read_line(trailer)) return false;
        } while (!trailer.empty());
        return true;
      }
      std::string crlf;
      if (!read_exactly(size, into) || !read_line(crlf)) return false;
    }
  }

  int fd_;
  std::string buffer_;
};

// Operation ids name the run (the load client's process id) as well: a later run against the same
// accounts would otherwise resend the earlier run's operations, which the server answers from their
// stored results without writing anything.
std::string push_body(int connection, long counter, int ops, int entities, std::mt19937& random) {
  // Computed once per process, so every op id in a run carries the same run part, for example
  // "4242-3-17-0" for connection 3, push 17, operation 0.
  static const std::string run = std::to_string(::getpid());
  std::string body =
      R"({"device_id":"bench-device-)" + std::to_string(connection) + R"(","operations":[)";
  for (int i = 0; i < ops; ++i) {
    std::string id = run + "-" + std::to_string(connection) + "-" + std::to_string(counter) + "-" +
                     std::to_string(i);
    if (i) body += ",";
    body += R"({"op_id":"op-)" + id + R"(","entity_type":"lesson","entity_id":"seed-)" +
            std::to_string(random() % entities) + R"(","action":"update","payload":)" +
            lesson_payload + R"(,"base_revision":null,"client_ts":"2025-03-05T00:30:00.000Z"})";
  }
  return body + "]}";
}

// Connection index picks both the token and the target round-robin: with two targets, even indices
// use the first and odd indices the second. A request started before end still runs to completion.
void run_connection(const Settings& settings, int index, Clock::time_point begin,
                    Clock::time_point end, Tally& tally) {
  const auto& [host, port] = settings.targets[index % settings.targets.size()];
  const std::string& token = settings.tokens[index];
  const std::string pull_path =
      settings.pull_path.empty()
          ? settings.prefix + "/sync/changes?cursor=0&limit=" + std::to_string(settings.page)
          : settings.pull_path;
  const std::string head_fields =
      "Host: " + host + ":" + port + "\r\nAuthorization: Bearer " + token + "\r\n";
  // Seeded per index, so each connection's mix of pushes and entities repeats across runs while
  // differing between connections.
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
  Socket socket;
  std::optional<Reader> reader;
  long counter = 0;
  bool opened = false;
  while (Clock::now() < end) {
    const bool push = static_cast<int>(random() % 100) < settings.push_percent;
    std::string request;
    if (push) {
      // counter advances only on pushes, which is enough to keep op ids unique within the
      // connection.
      std::string body = push_body(index, ++counter, settings.ops, settings.entities, random);
      request = "POST " + settings.prefix + "/sync/push HTTP/1.1\r\n" + head_fields +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
    } else {
      request = "GET " + pull_path + " HTTP/1.1\r\n" + head_fields + "\r\n";
    }
    // Taken before any reconnect, so connect time counts in the latency; a full listen backlog
    // then shows up as slow answers.
    const auto started = Clock::now();
    std::optional<Answer> answer;
    bool unreachable = false;
    // A kept-alive connection the server closed between requests is opened again once.
    for (int attempt = 0; attempt < 2 && !answer; ++attempt) {
      if (!socket.open()) {
        // Only opens after the first successful connect count as reconnects.
        if (opened) ++tally.reconnects;
        socket = connect_to(host, port);
        if (!socket.open()) {
          unreachable = true;
          break;
        }
        opened = true;
        // A new Reader drops any bytes buffered from the closed connection.
        reader.emplace(socket.fd());
      }
      if (send_all(socket.fd(), request)) answer = reader->next();
      if (!answer) socket.close_now();
    }
    const auto finished = Clock::now();
    // Failed requests produce no sample. After a failed connect the thread sleeps 10 ms so it does
    // not spin on a refusing server.
    if (!answer) {
      ++(unreachable ? tally.errors_connect : tally.errors_read);
      if (unreachable) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (!answer->keep_alive) socket.close_now();
    tally.samples.push_back({std::chrono::duration<double>(started - begin).count(),
                             std::chrono::duration<double, std::milli>(finished - started).count(),
                             push});
    // Non-2xx answers are counted as errors but still sampled, so their latencies enter the
    // percentiles.
    if (answer->status < 200 || answer->status > 299) ++tally.errors_status;
    // A push counts as rejected if its body contains "rejected" in quotes anywhere; the JSON is
    // not parsed.
    if (push && answer->body.find(R"("rejected")") != std::string::npos) ++tally.rejected;
  }
}

// Returns VmRSS in kB from /proc, or 0 when the process or the line is missing, so an exited
// process adds nothing to the sum.
long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Takes the lower element at share × (n − 1). For 1000 values and 0.99 that is index 989. The
// argument is a copy, so nth_element reordering it leaves the caller's vector alone.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

// Empty parts are dropped, so "a,,b" gives a and b, and a trailing separator adds nothing.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Flags are read in pairs, so a last flag with no value is ignored. An unknown flag, a target
// without a colon, or no targets or tokens gives nullopt, and main then prints usage.
std::optional<Settings> parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--targets") {
      for (const auto& target : split(value, ',')) {
        // The split uses the last colon, so everything before it is the host.
        std::size_t colon = target.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        settings.targets.emplace_back(target.substr(0, colon), target.substr(colon + 1));
      }
    } else if (flag == "--tokens") {
      std::ifstream file(value);
      for (std::string line; std::getline(file, line);)
        if (!line.empty()) settings.tokens.push_back(line);
    } else if (flag == "--seconds") {
      settings.seconds = std::stod(value);
    } else if (flag == "--push-percent") {
      settings.push_percent = std::stoi(value);
    } else if (flag == "--page") {
      settings.page = std::stoi(value);
    } else if (flag == "--ops") {
      settings.ops = std::stoi(value);
    } else if (flag == "--entities") {
      settings.entities = std::stoi(value);
    } else if (flag == "--pull-path") {
      settings.pull_path = value;
    } else if (flag == "--watch-pids") {
      for (const auto& pid : split(value, ',')) settings.watch_pids.push_back(std::stoi(pid));
    } else {
      return std::nullopt;
    }
  }
  if (settings.targets.empty() || settings.tokens.empty()) return std::nullopt;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse(argc, argv);
  if (!parsed) {
    std::cerr << "usage: bench_family_load --targets HOST:PORT[,HOST:PORT] --tokens FILE\n"
                 "  [--seconds S] [--push-percent P] [--page N] [--ops N] [--entities N]\n"
                 "  [--pull-path PATH] [--watch-pids PID[,PID]]\n"
                 "One connection per token (one account each), spread over the targets.\n";
    return 2;
  }
  const Settings& settings = *parsed;
  const int connections = static_cast<int>(settings.tokens.size());
  std::vector<Tally> tallies(connections);
  const auto begin = Clock::now();
  const auto end = begin + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(settings.seconds));

  std::vector<long> rss_kb;
  std::atomic<bool> running{true};
  // Sums the watched processes' memory about once a second, in ten 100 ms sleeps that check
  // running so shutdown waits at most 100 ms. rss_kb is read only after this thread joins.
  std::thread watcher([&] {
    while (running) {
      long total = 0;
      for (int pid : settings.watch_pids) total += resident_kb(pid);
      if (!settings.watch_pids.empty()) rss_kb.push_back(total);
      for (int i = 0; i < 10 && running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back(run_connection, std::cref(settings), i, begin, end, std::ref(tallies[i]));
  for (auto& thread : threads) thread.join();
  // Measured after every thread joins, so it includes requests that ran past end. All per-second
  // rates divide by this.
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  running = false;
  watcher.join();

  std::vector<double> pulls, pushes;
  double worst = 0, worst_first_second = 0;
  Tally total;
  for (const auto& tally : tallies) {
    for (const auto& sample : tally.samples) {
      (sample.push ? pushes : pulls).push_back(sample.ms);
      worst = std::max(worst, sample.ms);
      if (sample.start_s < 1.0) worst_first_second = std::max(worst_first_second, sample.ms);
    }
    total.errors_status += tally.errors_status;
    total.errors_connect += tally.errors_connect;
    total.errors_read += tally.errors_read;
    total.rejected += tally.rejected;
    total.reconnects += tally.reconnects;
  }
  // Rejected pushes count as errors; reconnects do not.
  const long errors =
      total.errors_status + total.errors_connect + total.errors_read + total.rejected;
  std::printf("seconds %.1f\nconnections %d\n", elapsed, connections);
  // The cores the load client itself kept busy: a client short of CPU would cap the figures.
  rusage usage{};
  // RUSAGE_SELF covers every thread of this process. User plus system seconds over wall time gives
  // cores in use, for example 3 CPU seconds in 10 s is 0.30.
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds_of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  std::printf("cpu_cores %.2f\n",
              (seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)) / elapsed);
  std::printf("pulls %zu\npushes %zu\n", pulls.size(), pushes.size());
  std::printf("pulls_per_second %.1f\n", static_cast<double>(pulls.size()) / elapsed);
  std::printf("pushes_per_second %.1f\n", static_cast<double>(pushes.size()) / elapsed);
  std::printf("requests_per_second %.1f\n",
              static_cast<double>(pulls.size() + pushes.size()) / elapsed);
  std::printf("pull_p99_ms %.2f\npush_p99_ms %.2f\n", percentile(pulls, 0.99),
              percentile(pushes, 0.99));
  std::printf("worst_ms %.1f\nworst_first_second_ms %.1f\n", worst, worst_first_second);
  std::printf("errors %ld\n", errors);
  std::printf("error_detail status=%ld connect=%ld read=%ld rejected=%ld reconnects=%ld\n",
              total.errors_status, total.errors_connect, total.errors_read, total.rejected,
              total.reconnects);
  if (!rss_kb.empty()) {
    // Memory at the end of the first tenth of the run (warmed up) against the last and the most.
    const long warm = rss_kb[std::min(rss_kb.size() - 1, rss_kb.size() / 10)];
    std::printf("rss_warm_mb %.1f\nrss_end_mb %.1f\nrss_max_mb %.1f\n", warm / 1024.0,
                rss_kb.back() / 1024.0, *std::max_element(rss_kb.begin(), rss_kb.end()) / 1024.0);
    // The course over the run, at the end of each tenth.
    std::printf("rss_tenths_mb");
    // Tenth t reads index max(1, n × t / 10) − 1. With 25 samples, tenth 1 reads index 1 and tenth
    // 10 reads index 24, the last sample.
    for (int tenth = 1; tenth <= 10; ++tenth)
      std::printf(" %.0f",
                  rss_kb[std::max<std::size_t>(1, rss_kb.size() * tenth / 10) - 1] / 1024.0);
    std::printf("\n");
  }
}
