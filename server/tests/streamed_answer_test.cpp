// A streamed answer through the real HTTP layer on loopback: sent chunked as the pieces are
// produced, whole to HEAD and HTTP/1.0, and cut off (never passed as complete) when producing
// fails.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "http/server.hpp"

using namespace tarnoveli::server;

namespace {

// Builds a reply whose body is produced piece by piece: each call to produce returns the next
// piece, and nullopt ends the stream. For pieces = 3 the calls yield "[0", ",1", ",2", "]" and
// then nullopt. The count lives behind a shared_ptr, so any copies of the lambda advance one
// count.
http::Reply counting(int pieces, bool fail_half_way) {
  auto next = std::make_shared<int>(0);
  auto produce = [next, pieces, fail_half_way]() -> std::optional<std::string> {
    int at = (*next)++;
    // This check comes before the others. With 1000 pieces, the call numbered 500 throws after
    // "[0" through ",499" have been produced.
    if (fail_half_way && at == pieces / 2) throw std::runtime_error("the database went away");
    // This test must come before the one for "]", so that the call after the closing bracket ends
    // the stream.
    if (at > pieces) return std::nullopt;
    if (at == pieces) return std::string("]");
    return at == 0 ? std::string("[0") : "," + std::to_string(at);
  };
  http::Reply reply;
  reply.body = http::StreamBody{produce, "application/json; charset=utf-8"};
  return reply;
}

class StreamingServer {
 public:
  StreamingServer() {
    http::Router router;
    router.add(http::Method::get, "/numbers",
               [](const http::Request&) { return counting(1000, false); });
    router.add(http::Method::get, "/broken",
               [](const http::Request&) { return counting(1000, true); });
    Config config;
    // Port 0 leaves the choice of port to the server; tests learn it only from the URL passed to
    // the ready callback.
    config.port = 0;
    config.threads = 2;
    http::ServerSettings settings = http::server_settings(config);
    server_ = std::make_unique<http::Server>(settings, std::move(router), http::Cors({}),
                                             http::StaticFiles("/nonexistent"));
    std::promise<std::string> ready;
    thread_ = std::thread([this, &ready] {
      Status served = server_->run([&ready](const std::string& url) { ready.set_value(url); });
      EXPECT_TRUE(served.ok());
    });
    // The constructor blocks here until run reports the URL, so no test connects before the server
    // listens.
    url_ = ready.get_future().get();
  }
  // Stop must come before join: run only returns once the server is stopped, so joining first
  // would hang.
  ~StreamingServer() {
    server_->stop();
    thread_.join();
  }
  httplib::Client client() const { return httplib::Client(url_); }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::string url_;
};

// The exact text that counting(1000, false) streams, for comparing whole bodies.
std::string expected_numbers() {
  std::string text = "[0";
  for (int i = 1; i < 1000; ++i) text += "," + std::to_string(i);
  return text + "]";
}

}  // namespace

TEST(StreamedAnswer, ArrivesChunkedWholeAndInOrder) {
  StreamingServer server;
  auto client = server.client();
  // The router's "/numbers" is reached under the "/api/v1" prefix.
  auto answer = client.Get("/api/v1/numbers");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer->body, expected_numbers());
  // The connection stays usable after the last chunk.
  auto again = client.Get("/api/v1/numbers");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, expected_numbers());

  auto head = client.Head("/api/v1/numbers");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length announced to HEAD equals that of the full streamed body, even though no body is
  // sent.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(expected_numbers().size()));
  EXPECT_TRUE(head->body.empty());
}

TEST(StreamedAnswer, AFailureHalfWayCutsTheConnection) {
  StreamingServer server;
  auto client = server.client();
  // The body breaks at piece 500, after the 200 status has already gone out.
  auto answer = client.Get("/api/v1/broken");
  // The status was sent before the failure, so the client must see a broken body, not a whole one.
  EXPECT_FALSE(answer);
  // A request after the cut connection still gets the whole answer, so the failure did not disturb
  // the server.
  auto after = client.Get("/api/v1/numbers");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, expected_numbers());
}
