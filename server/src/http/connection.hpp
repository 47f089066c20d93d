// One client connection: reads requests as they arrive without holding a worker, hands each read
// request to the worker pool, and writes the answer back; limits and time-outs end bad clients.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "http/fair_share.hpp"
#include "http/memory_trim.hpp"
#include "http/site.hpp"

namespace tarnoveli::server::http {

// Taken from the server's settings (server_settings in http/server.hpp); no defaults of its own.
struct Limits {
  std::size_t header_bytes{};  // request line and headers together
  std::size_t header_count{};
  std::chrono::seconds header_timeout{};  // from the first byte to the end of the headers
  std::chrono::seconds body_timeout{};    // to send the body, and to take the answer
  std::chrono::seconds idle_timeout{};    // a kept-alive connection between requests
};

// What every connection of one server shares.
struct Hub {
  Hub(const Site& site, Limits limits, boost::asio::thread_pool& workers, int share)
      : site(site), limits(limits), workers(workers), requests(workers, share) {}

  const Site& site;
  const Limits limits;
  boost::asio::thread_pool& workers;
  // Requests go to the workers through it; the pieces of an answer under way go straight there.
  FairShare requests;

  // Requests read and not yet answered, so a stop can let them finish.
  bool begin_request();  // false once stopping: the request is not served
  void end_request();
  // Stops new requests and waits until those begun are answered, or the time is up.
  void drain(std::chrono::seconds most);
  bool stopping() const;
  // After a large request or answer is freed: what the workers' malloc arenas hold free goes back
  // to the system once such requests and answers pause.
  void give_back_memory() { trim_.ask(); }

 private:
  MemoryTrim trim_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int busy_ = 0;
  bool stopping_ = false;
};

void serve_plain(boost::asio::ip::tcp::socket socket, Hub& hub);
void serve_tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, Hub& hub);

}  // namespace tarnoveli::server::http
