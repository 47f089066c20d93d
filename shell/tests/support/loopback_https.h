// An HTTPS server on a free loopback port with a certificate made for the test run, and a private
// temporary folder; the client side trusts exactly that certificate.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnoveli::shell::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnoveli-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class LoopbackHttps {
 public:
  LoopbackHttps() {
    cert_ = (folder_.path() / "cert.pem").string();
    key_ = (folder_.path() / "key.pem").string();
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key_ + "' -out '" + cert_ + "' 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
  }
  ~LoopbackHttps() { stop(); }

  httplib::SSLServer& server() { return *server_; }
  const std::string& ca_file() const { return cert_; }
  const TempFolder& folder() const { return folder_; }

  // Starts serving; the routes must be set first.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket already listens: connections wait until the thread accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop runs would be forgotten by it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  TempFolder folder_;
  std::string cert_;
  std::string key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tarnoveli::shell::testing
