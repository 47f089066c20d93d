// Mail through SMTP when it is configured: a small SMTP server on loopback receives the code; an
// SMTP server that cannot be reached gives a clear 503, and the code is not put anywhere else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "api_client.hpp"

using namespace tarnoveli::test;
using nlohmann::json;

namespace {

// Speaks just enough SMTP for one client at a time, and records what it was sent.
class FakeSmtp {
 public:
  // Binds the listener to loopback with the port left at zero, so the kernel picks a free one. It
  // reads that port back and starts the serving thread before returning, so a server started
  // afterwards can connect at once. A backlog of 4 lets further connections wait while one client
  // is being served.
  FakeSmtp() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    // sin_port is still zero here, so the port getsockname writes back is the one the kernel
    // assigned.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stopping_ first and then shutting and closing the listener makes a blocked accept
  // fail, so serve returns. join still waits for any client in progress until it sends QUIT or
  // disconnects.
  ~FakeSmtp() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, because the serving thread keeps appending while a test
  // reads.
  std::string transcript() {
    std::lock_guard lock(mutex_);
    return transcript_;
  }

 private:
  // Serves clients strictly one after another; a failed accept, as after the destructor's
  // shutdown, ends the thread.
  void serve() {
    while (!stopping_) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      talk(client);
      ::close(client);
    }
  }
  void say(int client, const std::string& line) {
    (void)!::write(client, line.data(), line.size());
  }
  // Every byte read goes into the transcript as it arrives, including the message body, before any
  // parsing. The buffer exists because one read may hold part of a line or several lines.
  void talk(int client) {
    say(client, "220 fake ESMTP\r\n");
    std::string buffer;
    bool in_data = false;
    char chunk[4096];
    while (true) {
      ssize_t n = ::read(client, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        transcript_.append(chunk, static_cast<std::size_t>(n));
      }
      // Consumes every complete line or body already buffered, and breaks to read more once
      // nothing complete is left.
      while (true) {
        if (in_data) {
          std::size_t end = buffer.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          // The 5 skips the whole CRLF.CRLF terminator. The body itself is only dropped from the
          // buffer, since the transcript already holds it.
          buffer.erase(0, end + 5);
          in_data = false;
          say(client, "250 queued\r\n");
          continue;
        }
        std::size_t eol = buffer.find("\r\n");
        if (eol == std::string::npos) break;
        std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        // A line shorter than four characters becomes its own verb. MAIL, RCPT and any other
        // command fall through to 250 OK.
        std::string verb = line.substr(0, 4);
        if (verb == "EHLO" || verb == "HELO")
          say(client, "250-fake\r\n250 8BITMIME\r\n");
        else if (verb == "DATA") {
          in_data = true;
          say(client, "354 go ahead\r\n");
        } else if (verb == "QUIT") {
          say(client, "221 bye\r\n");
          // Returning ends this client; serve then closes the socket and waits for the next one.
          return;
        } else
          say(client, "250 OK\r\n");
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test thread while serve reads it on its own
  // thread.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Guards transcript_ only; the buffer in talk is local to the serving thread.
  std::mutex mutex_;
  std::string transcript_;
};

// Skips every character missing from the table, such as '=', CR and LF, so a wrapped body decodes
// as one stream. Each character adds 6 bits, and a byte comes out once 8 are pending. For "TQ==",
// T=19 and then Q=16 give value 1232 with bits 12, then bits 4, and (1232>>4)&0xFF is 77, 'M'.
// High bits of value may shift out, but only the lowest bits+8 are ever read.
std::string base64_decode(const std::string& text) {
  static const std::string table =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t index = table.find(c);
    if (index == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

// The transcript is read right after the 200. This relies on the server having finished the SMTP
// exchange before it answers.
TEST(Mail, CodesGoThroughSmtpWhenConfigured) {
  FakeSmtp smtp;
  ServerProcess server(
      ServerOptions{.args = {"--smtp-url", "smtp://127.0.0.1:" + std::to_string(smtp.port()),
                             "--smtp-from", "noreply@tarnoveli.example"}});
  auto client = server.client();
  json body = {{"purpose", "register"}, {"email", "parent@example.cn"}};
  Answer sent = request(client, "POST", "/api/v1/auth/email-code", &body);
  ASSERT_EQ(sent.status, 200) << sent.text << server.stderr_text();

  std::string transcript = smtp.transcript();
  EXPECT_NE(transcript.find("MAIL FROM:<noreply@tarnoveli.example>"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("RCPT TO:<parent@example.cn>"), std::string::npos) << transcript;
  // The first blank line ends the message headers. Everything from there to the DATA terminator is
  // decoded as the base64 body.
  std::size_t body_start = transcript.find("\r\n\r\n");
  ASSERT_NE(body_start, std::string::npos);
  std::string text =
      base64_decode(transcript.substr(body_start, transcript.find("\r\n.\r\n") - body_start));
  std::smatch code;
  // The code is taken to be the first run of exactly six digits with word boundaries on both
  // sides.
  ASSERT_TRUE(std::regex_search(text, code, std::regex("\\b\\d{6}\\b"))) << text;
  EXPECT_TRUE(server.mail().empty()) << "with SMTP nothing goes to the spool";

  // The mailed code registers.
  json registration = {{"username", "smtp_user"},      {"password", "secret1"},
                       {"email", "parent@example.cn"}, {"phone", "13800000000"},
                       {"email_code", code.str()},     {"parent_pin", "1234"}};
  EXPECT_EQ(request(client, "POST", "/api/v1/auth/register", &registration).status, 200);
}

TEST(Mail, AnUnreachableSmtpServerAnswers503) {
  int port = 0;
  {
    FakeSmtp closed;  // a port that was free a moment ago and is closed now
    port = closed.port();
  }
  // Leaving the block above destroyed the fake and closed its listener, so connecting to this port
  // is refused.
  ServerProcess server(
      ServerOptions{.args = {"--smtp-url", "smtp://127.0.0.1:" + std::to_string(port),
                             "--smtp-from", "noreply@tarnoveli.example"}});
  auto client = server.client();
  json body = {{"purpose", "register"}, {"email", "parent@example.cn"}};
  Answer sent = request(client, "POST", "/api/v1/auth/email-code", &body);
  EXPECT_EQ(sent.status, 503);
  EXPECT_EQ(sent.body["code"], 50300);
  EXPECT_EQ(sent.body["message"], "邮件发送失败，请稍后再试");
  EXPECT_TRUE(server.mail().empty());
}
