/*
 * Matches /api/v1 requests against routes in registration order and runs the first route with the
 * same method, after checking body size and parameter text. Every outcome becomes an envelope
 * reply, handler exceptions included. Signed-in routes wrap their handler in a bearer-token check
 * and record in TokenAccounts which account each token resolved to; party_of reads this to choose
 * a fair-share party. Routes with an AtOnceHandler also get an at_once function that
 * dispatch_at_once tries first, with dispatch answering whenever it gives nothing.
 */
#include "http/router.hpp"

#include <algorithm>
#include <cctype>

#include "core/error_codes.hpp"
#include "core/report.hpp"
#include "core/text.hpp"

namespace tarnoveli::server::http {

namespace {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The loop also runs once past the last slash, so the final segment is kept. Empty segments are
  // dropped, so "/me//devices/" splits into "me" and "devices".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string bearer_token(const std::string& header) {
  constexpr std::string_view scheme = "Bearer ";
  // A header of "Bearer " or shorter yields no token; the scheme is matched in any case, and the
  // token is kept as sent.
  if (header.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) !=
        std::tolower(static_cast<unsigned char>(scheme[i]))) {
      return {};
    }
  }
  return header.substr(scheme.size());
}

std::string bearer_token(const Request& request) {
  return bearer_token(request.header("Authorization"));
}

// Path and query values reach the database as text: PostgreSQL refuses text that is not UTF-8 or
// holds a NUL, and its indexes refuse keys of a few thousand bytes. Such a value is the client's
// fault, refused here alike on both databases.
bool usable_text(std::string_view text) {
  return text.size() <= max_parameter_bytes && text.find('\0') == std::string_view::npos &&
         utf8_code_points(text).has_value();
}

bool usable_request(const Incoming& incoming, const std::map<std::string, std::string>& params) {
  for (const auto& [name, value] : params)
    if (!usable_text(value)) return false;
  for (const auto& [key, value] : incoming.query)
    if (!usable_text(key) || !usable_text(value)) return false;
  return true;
}

}  // namespace

void TokenAccounts::remember(const std::string& token, const std::string& account) {
  std::lock_guard lock(mutex_);
  // When the map is full and the token is new, every entry is dropped, not only the oldest; a
  // token already known is just updated.
  if (accounts_.size() >= most && !accounts_.contains(token)) accounts_.clear();
  accounts_[token] = account;
}

std::string TokenAccounts::account_of(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(token);
  return found == accounts_.end() ? std::string() : found->second;
}

std::string Router::party_of(const Incoming& incoming) const {
  // A token not yet seen falls back to the client address, so the same client's party changes once
  // another request has signed that token in.
  if (std::string token = bearer_token(incoming.header("Authorization")); !token.empty()) {
    if (std::string account = token_accounts_->account_of(token); !account.empty())
      return "account " + account;
  }
  return "address " + incoming.client_address;
}

void Router::add(Method method, std::string pattern, Handler handler, RouteOptions options) {
  routes_.push_back({method, split_path(pattern), std::move(handler), options});
}

void Router::add_signed_in(Method method, std::string pattern, SignedInHandler handler,
                           RouteOptions options) {
  add(
      method, std::move(pattern),
      [authenticator = authenticator_, accounts = token_accounts_,
       handler = std::move(handler)](const Request& request) -> Reply {
        std::string token = bearer_token(request);
        if (token.empty()) return fail(codes::no_session);
        if (!*authenticator) return fail(codes::server_error);
        Result<Principal> who = (*authenticator)(token, request);
        if (!who.ok()) return fail(who.failure());
        // Remembered only after a successful check, so party_of never maps a token that failed.
        accounts->remember(token, who->account_id);
        return handler(request, who.value());
      },
      options);
}

void Router::add_signed_in(Method method, std::string pattern, HeadHandler handler,
                           AtOnceHandler at_once) {
  auto answer_at_once = std::make_shared<AtOnceHandler>(std::move(at_once));
  add(method, std::move(pattern),
      [authenticator = authenticator_, at_once_authenticator = at_once_authenticator_,
       accounts = token_accounts_, answer_at_once,
       handler = std::move(handler)](const Request& request) -> Reply {
        std::string token = bearer_token(request);
        if (token.empty()) return fail(codes::no_session);
        if (*at_once_authenticator) {
          // On a worker this may wait for a connection; a nullopt from it sends the token through
          // the ordinary authenticator below.
          std::optional<Result<AtOnceCaller>> caller = (*at_once_authenticator)(token, true);
          if (caller) {
            if (!caller->ok()) return fail(caller->failure());
            accounts->remember(token, caller->value().who.account_id);
            // The at-once handler is tried first here too; only when it declines does the ordinary
            // handler run, given the seq read with the token.
            if (std::optional<Reply> reply = (*answer_at_once)(request, caller->value()))
              return std::move(*reply);
            return handler(request, caller->value().who, caller->value().account_head);
          }
        }
        if (!*authenticator) return fail(codes::server_error);
        Result<Principal> who = (*authenticator)(token, request);
        if (!who.ok()) return fail(who.failure());
        accounts->remember(token, who->account_id);
        return handler(request, who.value(), std::nullopt);
      });
  routes_.back().at_once = [authenticator = at_once_authenticator_,
                            answer_at_once](const Request& request) -> std::optional<Reply> {
    std::string token = bearer_token(request);
    if (token.empty() || !*authenticator) return std::nullopt;
    // With wait false it never blocks the I/O thread, and nullopt leaves the request to dispatch.
    // Unlike the worker path, nothing is remembered in TokenAccounts here.
    std::optional<Result<AtOnceCaller>> who = (*authenticator)(token, false);
    if (!who) return std::nullopt;
    if (!who->ok()) return fail(who->failure());
    return (*answer_at_once)(request, who->value());
  };
}

std::size_t Router::largest_body() const {
  std::size_t largest = 0;
  for (const Route& route : routes_) largest = std::max(largest, route.options.max_body);
  return largest;
}

bool Router::match(const Route& route, const std::vector<std::string>& segments,
                   std::map<std::string, std::string>& params) {
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = route.segments[i];
    // A segment is a capture only with a name between the braces, so "{}" must match literally.
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
      params[want.substr(1, want.size() - 2)] = segments[i];
    } else if (want != segments[i]) {
      return false;
    }
  }
  return true;
}

const Router::Route* Router::find(Method method, std::string_view path,
                                  std::map<std::string, std::string>& params,
                                  bool& path_known) const {
  path_known = false;
  // The path must be exactly /api/v1 or continue with a slash, so /api/v1x is not matched.
  if (path.substr(0, prefix.size()) != prefix ||
      (path.size() > prefix.size() && path[prefix.size()] != '/')) {
    return nullptr;
  }
  std::vector<std::string> segments = split_path(path.substr(prefix.size()));
  // A path matched under another method sets path_known, so dispatch answers method_not_allowed
  // instead of no_such_endpoint.
  for (const Route& route : routes_) {
    params.clear();
    if (!match(route, segments, params)) continue;
    path_known = true;
    if (route.method == method) return &route;
  }
  return nullptr;
}

std::size_t Router::body_limit(Method method, std::string_view path) const {
  std::map<std::string, std::string> params;
  bool path_known = false;
  const Route* route = find(method, path, params, path_known);
  // An unmatched path or method gets the largest limit of any route, so the early refusal never
  // rejects a body some route would take; run still applies the route's own limit.
  return route != nullptr ? route->options.max_body : largest_body();
}

Reply Router::dispatch(Method method, const Incoming& incoming) const {
  std::map<std::string, std::string> params;
  bool path_known = false;
  const Route* route = find(method, incoming.path, params, path_known);
  if (route != nullptr) return run(*route, incoming, std::move(params));
  if (path_known) return fail(codes::method_not_allowed);
  return fail(codes::no_such_endpoint);
}

std::optional<Reply> Router::dispatch_at_once(Method method, const Incoming& incoming) const {
  std::map<std::string, std::string> params;
  bool path_known = false;
  const Route* route = find(method, incoming.path, params, path_known);
  // Whatever is refused, the ordinary road refuses, with its log.
  if (route == nullptr || !route->at_once || incoming.body.size() > route->options.max_body ||
      !usable_request(incoming, params))
    return std::nullopt;
  Request request(incoming, std::move(params));
  try {
    return route->at_once(request);
  } catch (...) {
    return std::nullopt;
  }
}

Reply Router::run(const Route& route, const Incoming& incoming,
                  std::map<std::string, std::string> params) const {
  // Size is checked before the parameters and the handler, so an oversized body is never parsed.
  if (incoming.body.size() > route.options.max_body)
    return fail(Failure::of(codes::body_too_large));
  if (!usable_request(incoming, params))
    return fail(Failure::of(codes::request_invalid, "请求地址含有无效字符或过长的参数"));
  Request request(incoming, std::move(params));
  try {
    return route.handler(request);
  } catch (const RequestError& error) {
    return fail(error.failure);
  } catch (const std::exception& error) {
    report(incoming.method + " " + incoming.path, error.what());
    return fail(codes::server_error);
  }
}

}  // namespace tarnoveli::server::http
