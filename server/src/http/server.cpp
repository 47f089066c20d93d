#include "http/server.hpp"

#include <sched.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/connection.hpp"
#include "http/site.hpp"

namespace tarnoveli::server::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The cores the process may run on (its affinity, as taskset or a container's cpuset sets it),
// which may be fewer than the machine has.
int usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&allowed);
}

// Besides reading and writing, the I/O threads answer the short reads themselves on SQLite (a poll
// at the head, a kept page: most requests), so they get a core each, up to eight. More I/O threads
// than cores only made them wait for one another, and every connection's reads with them.
int io_threads() { return std::clamp(usable_cores(), 1, 8); }

// New connections taken from the listen queue at once, after the one each accept answers.
constexpr int accept_burst = 64;

// Requests still being answered get this long after a stop before the process goes.
constexpr std::chrono::seconds stop_grace{10};

}  // namespace

ServerSettings server_settings(const Config& config) {
  return ServerSettings{.host = config.host,
                        .port = config.port,
                        .threads = config.threads,
                        .tls_cert = config.tls_cert,
                        .tls_key = config.tls_key,
                        .max_header_bytes = static_cast<std::size_t>(config.max_header_bytes),
                        .max_headers = static_cast<std::size_t>(config.max_headers),
                        .header_timeout = std::chrono::seconds(config.header_timeout_s),
                        .body_timeout = std::chrono::seconds(config.body_timeout_s),
                        .idle_timeout = std::chrono::seconds(config.idle_timeout_s)};
}

struct Server::Parts {
  Parts(ServerSettings settings, Router router, Cors cors, StaticFiles files)
      : settings(std::move(settings)),
        site(std::move(router), std::move(cors), std::move(files)),
        workers(static_cast<std::size_t>(std::max(1, this->settings.threads))),
        hub(site,
            Limits{.header_bytes = this->settings.max_header_bytes,
                   .header_count = this->settings.max_headers,
                   .header_timeout = this->settings.header_timeout,
                   .body_timeout = this->settings.body_timeout,
                   .idle_timeout = this->settings.idle_timeout},
            workers, FairShare::share_of(std::max(1, this->settings.threads), usable_cores())),
        acceptor(asio::make_strand(io)),
        retry(acceptor.get_executor()) {}

  Status listen();
  void accept();
  void serve(tcp::socket socket);

  ServerSettings settings;
  Site site;
  asio::thread_pool workers;
  Hub hub;
  std::optional<asio::ssl::context> tls;
  // Declared after what its pending handlers use, so it goes first.
  asio::io_context io;
  // The acceptor and its retry timer are used from the I/O threads in turn, on one strand.
  tcp::acceptor acceptor;
  asio::steady_timer retry;

  std::mutex mutex;
  std::condition_variable stop_asked;
  bool stopping = false;
};

Server::Server(ServerSettings settings, Router router, Cors cors, StaticFiles files)
    : parts_(std::make_unique<Parts>(std::move(settings), std::move(router), std::move(cors),
                                     std::move(files))) {}

Server::~Server() = default;

Status Server::Parts::listen() {
  boost::system::error_code error;
  tcp::resolver resolver(io);
  auto found = resolver.resolve(settings.host, std::to_string(settings.port),
                                tcp::resolver::passive | tcp::resolver::numeric_service, error);
  auto refused = [this](const std::string& why) {
    return Failure::unavailable("cannot listen on " + settings.host + ":" +
                                std::to_string(settings.port) + ": " + why);
  };
  if (error || found.empty()) return refused(error ? error.message() : "no such address");
  tcp::endpoint endpoint = found.begin()->endpoint();
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  // A burst of new connections waits in the kernel instead of being dropped.
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) acceptor.non_blocking(true, error);
  if (error) return refused(error.message());
  return done();
}

void Server::Parts::serve(tcp::socket socket) {
  // Small answers on kept-alive connections would otherwise wait for the peer's delayed ACK.
  boost::system::error_code error;
  socket.set_option(tcp::no_delay(true), error);
  if (tls) {
    serve_tls(std::move(socket), *tls, hub);
  } else {
    serve_plain(std::move(socket), hub);
  }
}

void Server::Parts::accept() {
  acceptor.async_accept(asio::make_strand(io),
                        [this](boost::system::error_code error, tcp::socket socket) {
                          if (!acceptor.is_open()) return;
                          if (error) {
                            // Out of file descriptors, most likely: try again shortly rather than
                            // spin.
                            retry.expires_after(std::chrono::milliseconds(50));
                            retry.async_wait([this](boost::system::error_code) { accept(); });
                            return;
                          }
                          serve(std::move(socket));
                          // Whatever else waits in the listen queue is taken now (the acceptor does
                          // not block): one connection per turn of the I/O threads let a burst of
                          // new connections overflow the queue.
                          for (int taken = 0; taken < accept_burst; ++taken) {
                            tcp::socket more(asio::make_strand(io));
                            acceptor.accept(more, error);
                            if (error) break;
                            serve(std::move(more));
                          }
                          accept();
                        });
}

Status Server::run(const std::function<void(const std::string& url)>& on_ready) {
  Parts& parts = *parts_;
  const ServerSettings& settings = parts.settings;
  if (!settings.tls_cert.empty()) {
    boost::system::error_code error;
    parts.tls.emplace(asio::ssl::context::tls_server);
    parts.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
    parts.tls->use_certificate_chain_file(settings.tls_cert, error);
    if (!error) parts.tls->use_private_key_file(settings.tls_key, asio::ssl::context::pem, error);
    if (error) return Failure::internal("cannot load the TLS certificate or key");
  }
  if (Status listening = parts.listen(); !listening.ok()) return listening;
  {
    std::lock_guard lock(parts.mutex);
    if (parts.stopping) return done();
  }

  boost::system::error_code error;
  int port = parts.acceptor.local_endpoint(error).port();
  std::string host =
      settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
  parts.accept();
  std::vector<std::thread> threads;
  for (int i = 0; i < io_threads(); ++i) threads.emplace_back([&parts] { parts.io.run(); });
  on_ready((settings.tls_cert.empty() ? "http://" : "https://") + host + ":" +
           std::to_string(port));

  {
    std::unique_lock lock(parts.mutex);
    parts.stop_asked.wait(lock, [&parts] { return parts.stopping; });
  }
  asio::post(parts.acceptor.get_executor(), [&parts] {
    boost::system::error_code ignored;
    parts.acceptor.close(ignored);
    parts.retry.cancel();
  });
  parts.hub.drain(stop_grace);
  parts.workers.join();
  parts.io.stop();
  for (std::thread& thread : threads) thread.join();
  return done();
}

void Server::stop() {
  std::lock_guard lock(parts_->mutex);
  parts_->stopping = true;
  parts_->stop_asked.notify_all();
}

}  // namespace tarnoveli::server::http
