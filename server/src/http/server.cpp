#include "http/server.hpp"

#include <iostream>

namespace tarnoveli::server::http {

namespace {

bool under_api(const std::string& path) { return path == "/api" || path.rfind("/api/", 0) == 0; }

constexpr const char* json_type = "application/json; charset=utf-8";

// A producer that throws cuts the connection off, so the client sees an incomplete answer rather
// than a complete-looking one.
void write_stream(std::function<std::optional<std::string>()> stream, const std::string& type,
                  httplib::Response& response) {
  response.set_chunked_content_provider(
      type, [stream = std::move(stream)](std::size_t, httplib::DataSink& sink) {
        std::optional<std::string> piece;
        try {
          do piece = stream();
          while (piece && piece->empty());  // an empty chunk would end the answer
        } catch (const std::exception& error) {
          std::cerr << "tarnoveli-server: answer cut off: " << error.what() << std::endl;
          return false;
        }
        if (!piece) {
          sink.done();
          return true;
        }
        return sink.write(piece->data(), piece->size());
      });
}

void write(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.stream) {
    write_stream(reply.stream, reply.content_type.empty() ? json_type : reply.content_type,
                 response);
    return;
  }
  if (!reply.content_type.empty()) {
    response.set_content(reply.text, reply.content_type);
    return;
  }
  response.set_content(reply.text.empty() ? to_text(reply.body) : reply.text, json_type);
}

}  // namespace

Server::Server(ServerSettings settings, Router router, Cors cors, StaticFiles files)
    : settings_(std::move(settings)),
      router_(std::move(router)),
      cors_(std::move(cors)),
      files_(std::move(files)) {
  if (!settings_.tls_cert.empty()) {
    server_ =
        std::make_unique<httplib::SSLServer>(settings_.tls_cert.c_str(), settings_.tls_key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  install();
}

Server::~Server() = default;

void Server::install() {
  httplib::Server& server = *server_;
  int threads = settings_.threads;
  server.new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  server.set_payload_max_length(router_.largest_body());
  server.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this, Nagle's algorithm and the peer's
  // delayed ACK hold every small answer on a kept-alive connection for about 40 ms.
  server.set_tcp_nodelay(true);

  auto api = [this](Method method) {
    return [this, method](const httplib::Request& request, httplib::Response& response) {
      write(router_.dispatch(method, request), response);
    };
  };
  server.Get("/api(/.*)?", api(Method::get));
  server.Post("/api(/.*)?", api(Method::post));
  server.Put("/api(/.*)?", api(Method::put));
  server.Patch("/api(/.*)?", api(Method::patch));
  server.Delete("/api(/.*)?", api(Method::del));
  server.Options(".*", [this](const httplib::Request& request, httplib::Response& response) {
    cors_.preflight(request, response);
  });
  server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    files_.serve(request, response);
  });

  server.set_post_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        cors_.decorate(request, response);
      });
  // Refusals made by the HTTP layer itself (a body over the limit, a malformed request, a method it
  // does not route) still answer the envelope under /api/. A request line it could not read (a URI
  // too long, an unknown method) has no path yet and answers the envelope too.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& request, httplib::Response& response) {
        bool api = under_api(request.path) || request.path.empty();
        if (!api || !response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        int status = response.status;
        std::string message = status == 413   ? "请求体过大"
                              : status == 414 ? "请求地址过长"
                              : status == 404 ? "接口不存在"
                              : status == 405 ? "不支持的请求方法"
                              : status >= 500 ? "服务器内部错误"
                                              : "请求无效";
        write(fail(status, status * 100, message), response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        std::cerr << "tarnoveli-server: " << request.method << " " << request.path << " failed"
                  << std::endl;
        if (under_api(request.path)) {
          write(fail(500, 50000, "服务器内部错误"), response);
        } else {
          response.status = 500;
          response.set_content("Internal error", "text/plain; charset=utf-8");
        }
      });
}

Status Server::run(const std::function<void(const std::string& url)>& on_ready) {
  if (!server_->is_valid()) return Failure::internal("cannot load the TLS certificate or key");
  int port =
      settings_.port == 0
          ? server_->bind_to_any_port(settings_.host.c_str())
          : (server_->bind_to_port(settings_.host.c_str(), settings_.port) ? settings_.port : -1);
  if (port < 0) {
    return Failure::unavailable("cannot listen on " + settings_.host + ":" +
                                std::to_string(settings_.port));
  }
  std::string host =
      settings_.host.find(':') != std::string::npos ? "[" + settings_.host + "]" : settings_.host;
  on_ready((settings_.tls_cert.empty() ? "http://" : "https://") + host + ":" +
           std::to_string(port));
  server_->listen_after_bind();  // returns once stop() was called
  return done();
}

void Server::stop() { server_->stop(); }

}  // namespace tarnoveli::server::http
