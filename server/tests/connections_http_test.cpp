// The server's connections under hostile clients: slow and idle connections hold no worker,
// header floods and announced oversized bodies are refused at once with memory bounded, slow
// clients are answered 408 and closed, and kept-alive connections stay open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "api_client.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// A plain socket to the server, for what an HTTP client library will not send.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Only a guard so a broken server fails the test instead of hanging it; no case waits on it.
    timeval guard{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One answer: its status line, headers and a Content-Length or chunked body (none for HEAD);
  // status 0 when the connection closed first.
  Answer read_answer(bool to_head = false) {
    Answer answer;
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return answer;
    }
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::sscanf(head.c_str(), "HTTP/1.%*d %d", &answer.status);
    std::size_t length = 0;
    bool chunked = false;
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        answer.headers.emplace(name, value);
        if (name == "content-length") length = std::stoul(value);
        if (name == "transfer-encoding") chunked = value == "chunked";
        if (name == "content-type") answer.content_type = value;
      }
      at = next;
    }
    if (to_head) return answer;
    if (chunked) {
      for (;;) {
        while ((end = pending_.find("\r\n")) == std::string::npos)
          if (!fill()) return answer;
        std::size_t size = std::stoul(pending_.substr(0, end), nullptr, 16);
        while (pending_.size() < end + 2 + size + 2)
          if (!fill()) return answer;
        answer.text += pending_.substr(end + 2, size);
        pending_.erase(0, end + 2 + size + 2);
        if (size == 0) break;
      }
    } else {
      while (pending_.size() < length)
        if (!fill()) return answer;
      answer.text = pending_.substr(0, length);
      pending_.erase(0, length);
    }
    answer.body = json::parse(answer.text, nullptr, false);
    if (answer.body.is_discarded()) answer.body = nullptr;
    return answer;
  }

  // True once the server has closed the connection (the read sees its end).
  bool closed_by_server() {
    while (fill()) pending_.clear();
    return last_read_ == 0;
  }

 private:
  bool fill() {
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    last_read_ = n;
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  ssize_t last_read_ = 1;
  std::string pending_;
};

std::string get_line(const std::string& path, const std::string& token = "") {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  return request;
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void expect_envelope(const Answer& answer, int status) {
  EXPECT_EQ(answer.status, status) << answer.text;
  EXPECT_NE(answer.content_type.find("application/json"), std::string::npos) << answer.content_type;
  ASSERT_TRUE(answer.body.is_object()) << answer.text;
  EXPECT_EQ(answer.body["code"], status * 100);
  EXPECT_FALSE(answer.body["message"].get<std::string>().empty());
}

}  // namespace

TEST(Connections, FiveHundredSlowConnectionsLeaveTheServerAnswering) {
  // Far fewer workers than slow connections: each would hold one if reading held a worker.
  ServerProcess server(ServerOptions{.args = {"--threads", "4", "--header-timeout", "120"}});
  Account account = register_account(server, "steady");
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 500; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send(get_line("/api/v1/sync/status")));
  }
  // They keep trickling a header line each while the normal client is served.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int line = 0; !done; ++line) {
      for (auto& connection : slow) connection->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto client = server.client();
  std::vector<double> took_ms;
  for (int i = 0; i < 300; ++i) {
    auto start = std::chrono::steady_clock::now();
    Answer answer = request(client, "GET", "/api/v1/sync/status", nullptr, account.access_token);
    took_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    EXPECT_EQ(answer.status, 200) << answer.text;
  }
  done = true;
  trickle.join();
  std::sort(took_ms.begin(), took_ms.end());
  double p99 = took_ms[took_ms.size() * 99 / 100];
  std::cout << "p99 of a normal client beside 500 slow connections: " << p99 << " ms" << std::endl;
  // A generous bound for a loaded machine; the figure itself goes to the README.
  EXPECT_LT(p99, 1000.0);
  // The slow connections were kept waiting, not dropped.
  for (auto& connection : slow) EXPECT_TRUE(connection->send("X-Still: 1\r\n"));
}

TEST(Connections, HeaderFloodsAnswer431WithMemoryBounded) {
  ServerProcess server;
  struct Case {
    std::string name, request;
    int status;
    bool envelope = true;  // outside the API the refusal is text
  };
  std::string many_lines, one_long_line = "X-Long: " + std::string(20000, 'a') + "\r\n";
  for (int i = 0; i < 150; ++i) many_lines += "X-" + std::to_string(i) + ": 1\r\n";
  const Case cases[] = {
      {"more header lines than allowed", get_line("/api/v1/sync/status") + many_lines + "\r\n",
       431},
      {"one header over the size", get_line("/api/v1/sync/status") + one_long_line + "\r\n", 431},
      {"outside the API too", get_line("/index.html") + many_lines + "\r\n", 431, false},
      {"a request line over the size", get_line("/api/v1/" + std::string(20000, 'a')) + "\r\n",
       414},
      {"a broken request line", "GET\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send(c.request));
    Answer answer = connection.read_answer();
    if (c.envelope) expect_envelope(answer, c.status);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(connection.closed_by_server());
  }

  // Sixteen clients each sending a flood of header lines: each is answered after the limit and
  // the rest is read away, so the server's memory stays near where it was.
  long before = resident_kib(server.pid());
  std::string lines;
  for (int i = 0; i < 4096; ++i) lines += "X-Flood: " + std::to_string(i) + "\r\n";
  std::vector<std::thread> flooders;
  std::atomic<int> refused{0};
  for (int i = 0; i < 16; ++i) {
    flooders.emplace_back([&] {
      RawConnection connection(server.port());
      connection.send(get_line("/api/v1/sync/status"));
      for (int round = 0; round < 32; ++round) {  // about 130,000 lines each
        if (!connection.send(lines)) break;
      }
      if (connection.read_answer().status == 431) ++refused;
    });
  }
  for (std::thread& flooder : flooders) flooder.join();
  EXPECT_EQ(refused, 16);
  long after = resident_kib(server.pid());
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
  auto client = server.client();
  EXPECT_EQ(request(client, "GET", "/api/v1/no-such-thing").status, 404);
}

TEST(Connections, AnAnnouncedOversizedBodyIsRefusedBeforeItIsSent) {
  ServerProcess server;
  Account account = register_account(server, "bigbody");
  struct Case {
    std::string name, path, token, length;
    int status;
  };
  const Case cases[] = {
      {"a sign-in over its limit", "/api/v1/auth/login", "", "100000", 413},
      {"a push over the largest limit", "/api/v1/sync/push", account.access_token, "1000000000",
       413},
      {"a length no number can hold", "/api/v1/sync/push", account.access_token,
       "99999999999999999999", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.port());
    std::string head = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!c.token.empty()) head += "Authorization: Bearer " + c.token + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n";
    // No body follows: the answer can only come from the announced length.
    ASSERT_TRUE(connection.send(head));
    expect_envelope(connection.read_answer(), c.status);
    EXPECT_TRUE(connection.closed_by_server());
  }
  // A chunked body that grows over the limit is cut off at the limit.
  RawConnection chunked(server.port());
  std::string chunk(32 * 1024, 'a');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  ASSERT_TRUE(chunked.send(
      "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  for (int i = 0; i < 3; ++i) chunked.send(size + chunk + "\r\n");
  expect_envelope(chunked.read_answer(), 413);
}

TEST(Connections, SlowClientsAreAnswered408AndIdleConnectionsClosed) {
  ServerProcess server(ServerOptions{
      .args = {"--header-timeout", "1", "--body-timeout", "1", "--idle-timeout", "1"}});
  // The four clients wait out their ceilings side by side, each on its own timer.
  RawConnection unfinished(server.port()), short_body(server.port()), silent(server.port()),
      idle(server.port());
  ASSERT_TRUE(unfinished.send(get_line("/api/v1/sync/status")));
  ASSERT_TRUE(short_body.send(
      "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n{\"a\""));
  ASSERT_TRUE(idle.send(get_line("/api/v1/no-such-thing") + "\r\n"));
  {
    SCOPED_TRACE("headers never finished");
    expect_envelope(unfinished.read_answer(), 408);
    EXPECT_TRUE(unfinished.closed_by_server());
  }
  {
    SCOPED_TRACE("a body shorter than announced");
    expect_envelope(short_body.read_answer(), 408);
    EXPECT_TRUE(short_body.closed_by_server());
  }
  {
    SCOPED_TRACE("a connection that never sends anything");
    EXPECT_EQ(silent.read_answer().status, 0);
    EXPECT_TRUE(silent.closed_by_server());
  }
  {
    SCOPED_TRACE("a kept-alive connection left idle");
    EXPECT_EQ(idle.read_answer().status, 404);
    EXPECT_TRUE(idle.closed_by_server());
  }
}

TEST(Connections, KeepsAliveAndAnswersHeadAndPipelinedRequests) {
  ServerProcess server;
  Account account = register_account(server, "keepalive");
  RawConnection connection(server.port());
  // Many requests on one connection, two of them sent before either is answered.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(connection.send(get_line("/api/v1/sync/status", account.access_token) + "\r\n"));
    Answer answer = connection.read_answer();
    ASSERT_EQ(answer.status, 200) << "request " << i << ": " << answer.text;
    ASSERT_TRUE(answer.body.is_object());
  }
  ASSERT_TRUE(connection.send(get_line("/api/v1/no-such-thing") + "\r\n" +
                              get_line("/api/v1/sync/status", account.access_token) + "\r\n"));
  EXPECT_EQ(connection.read_answer().status, 404);
  EXPECT_EQ(connection.read_answer().status, 200);

  // HEAD answers GET's status and length without the body.
  ASSERT_TRUE(
      connection.send("HEAD /api/v1/sync/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Authorization: Bearer " +
                      account.access_token + "\r\n\r\n"));
  Answer head = connection.read_answer(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.headers.find("content-length"), head.headers.end());
  ASSERT_TRUE(connection.send(get_line("/api/v1/no-such-thing") + "Connection: close\r\n\r\n"));
  EXPECT_EQ(connection.read_answer().status, 404);  // right after HEAD's head: it had no body
  EXPECT_TRUE(connection.closed_by_server());
}

TEST(Connections, ListensWithALargeBacklog) {
  ServerProcess server;
  std::string command = "ss -Hltn 'sport = :" + std::to_string(server.port()) + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  char state[32];
  int queued = -1, backlog = -1;
  ASSERT_EQ(std::fscanf(pipe.get(), "%31s %d %d", state, &queued, &backlog), 3);
  // A burst of new connections waits in the kernel's queue instead of being dropped.
  EXPECT_GE(backlog, 128);
}
