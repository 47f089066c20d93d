// Routes under /api/v1: registration by method and path pattern ("/me/devices/{id}"), the
// bearer-token check for signed-in routes, per-route body limits, and one envelope for every
// outcome.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/principal.hpp"
#include "http/envelope.hpp"
#include "http/request.hpp"

namespace tarnoveli::server::http {

enum class Method { get, post, put, patch, del };

using Handler = std::function<Reply(const Request&)>;
using SignedInHandler = std::function<Reply(const Request&, const Principal&)>;
// Resolves a bearer token to its caller; refuses with `unauthenticated` or `disabled`.
using Authenticator = std::function<Result<Principal>(const std::string& token, const Request&)>;
// The same answer where it can be had without writing, with the account's last change seq read in
// the same statement; std::nullopt otherwise. With `wait` false (an I/O thread) it also answers
// std::nullopt where it would wait for a pooled connection.
using AtOnceAuthenticator =
    std::function<std::optional<Result<AtOnceCaller>>(const std::string& token, bool wait)>;
// A signed-in route's answer where it can be had without waiting (a short read: a kept answer, one
// indexed row), for the I/O thread that read the request; std::nullopt hands the request to the
// route's ordinary handler on a worker. Answers whole, never as a stream.
using AtOnceHandler = std::function<std::optional<Reply>(const Request&, const AtOnceCaller&)>;
// The ordinary handler of a route that may be answered at once, given the account's last change seq
// when it was read with the token (std::nullopt when it was not).
using HeadHandler =
    std::function<Reply(const Request&, const Principal&, std::optional<long long> account_head)>;

// A path or query value longer than this answers 400 (ids are at most 200 bytes).
inline constexpr std::size_t max_parameter_bytes = 1024;

// The accounts that bearer tokens were lately signed in as: who a request is for before a worker
// reads it. Forgotten all at once when it holds `most` tokens.
class TokenAccounts {
 public:
  static constexpr std::size_t most = 4096;
  void remember(const std::string& token, const std::string& account);
  std::string account_of(const std::string& token) const;  // empty when not seen

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> accounts_;
};

struct RouteOptions {
  std::size_t max_body = 64 * 1024;  // larger bodies answer 413
};

class Router {
 public:
  static constexpr std::string_view prefix = "/api/v1";

  void add(Method method, std::string pattern, Handler handler, RouteOptions options = {});
  void add_signed_in(Method method, std::string pattern, SignedInHandler handler,
                     RouteOptions options = {});
  // A route that may also be answered at once, on the thread that read the request. On a worker it
  // is first tried the same way, waiting for a connection: the token and the account's last seq
  // are read in one statement there too, and the ordinary handler gets that seq.
  void add_signed_in(Method method, std::string pattern, HeadHandler handler,
                     AtOnceHandler at_once);
  void set_authenticator(Authenticator authenticator, AtOnceAuthenticator at_once = {}) {
    *authenticator_ = std::move(authenticator);
    *at_once_authenticator_ = std::move(at_once);
  }

  // The largest body any route takes; the HTTP server refuses anything larger before reading it
  // all.
  std::size_t largest_body() const;
  // The body the route of this method and path takes (the largest of any when none matches), so a
  // larger declared body is refused before it is read.
  std::size_t body_limit(Method method, std::string_view path) const;

  // Whom the workers serve the request for (http/fair_share.hpp): the account its bearer token was
  // last signed in as, else the client's address (no token yet, or one not seen).
  std::string party_of(const Incoming& incoming) const;

  // Answers one request whose path begins with /api/. Never throws.
  Reply dispatch(Method method, const Incoming& incoming) const;
  // The answer of a route that can be had at once, or std::nullopt: then dispatch answers. Never
  // throws.
  std::optional<Reply> dispatch_at_once(Method method, const Incoming& incoming) const;

 private:
  struct Route {
    Method method;
    std::vector<std::string> segments;  // "{name}" captures one segment
    Handler handler;
    RouteOptions options;
    std::function<std::optional<Reply>(const Request&)> at_once = {};
  };
  static bool match(const Route& route, const std::vector<std::string>& segments,
                    std::map<std::string, std::string>& params);
  // The route of this method and path, its captured segments, and whether any route has the path.
  const Route* find(Method method, std::string_view path,
                    std::map<std::string, std::string>& params, bool& path_known) const;
  Reply run(const Route& route, const Incoming& incoming,
            std::map<std::string, std::string> params) const;

  std::vector<Route> routes_;
  // Shared with the signed-in routes' handlers, which outlive moves of the router.
  std::shared_ptr<Authenticator> authenticator_ = std::make_shared<Authenticator>();
  std::shared_ptr<AtOnceAuthenticator> at_once_authenticator_ =
      std::make_shared<AtOnceAuthenticator>();
  std::shared_ptr<TokenAccounts> token_accounts_ = std::make_shared<TokenAccounts>();
};

}  // namespace tarnoveli::server::http
