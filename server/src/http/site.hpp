// What the server answers to a request it has read: the API router under /api/, CORS preflights,
// the web UI elsewhere. It knows nothing of connections, so it runs on any worker thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/cors.hpp"
#include "http/envelope.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace tarnoveli::server::http {

class Site {
 public:
  Site(Router router, Cors cors, StaticFiles files)
      : router_(std::move(router)), cors_(std::move(cors)), files_(std::move(files)) {}

  // The largest body a request of this method and path may declare.
  std::size_t body_limit(std::string_view method, std::string_view path) const;

  // The answer, CORS headers included. Never throws. HEAD is answered as GET; the connection
  // leaves out the body.
  Reply answer(const Incoming& request) const;
  // The answer where a route gives it at once (Router::dispatch_at_once), CORS headers included;
  // std::nullopt, and answer() gives it. Only reads (GET, HEAD) are answered at once. Never throws.
  std::optional<Reply> answer_at_once(const Incoming& request) const;

  // Whom the workers serve the request for (Router::party_of); outside the API, the client's
  // address.
  std::string party_of(const Incoming& request) const;

  // A refusal made before a request could be answered (408, 413, 414, 431, or 400 for one that
  // cannot be read): the envelope under /api/ and when the path is not known yet, text elsewhere.
  Reply refusal(int status, const std::string& path, const std::string& origin) const;

 private:
  Reply route(const Incoming& request) const;

  Router router_;
  Cors cors_;
  StaticFiles files_;
};

}  // namespace tarnoveli::server::http
