/*
 * Turns a parsed request into a Reply. route() sends OPTIONS to the CORS preflight, paths under
 * /api to the router and GET or HEAD elsewhere to the static files. answer() and answer_at_once()
 * add CORS headers and absorb exceptions. Refusals share one status table, worded as the API
 * envelope or as plain text depending on the path.
 */
#include "http/site.hpp"

#include <optional>

#include "core/error_codes.hpp"
#include "core/report.hpp"

namespace tarnoveli::server::http {

namespace {

// Matches "/api" and "/api/..." but not "/apis", because the prefix test includes the slash.
bool under_api(std::string_view path) { return path == "/api" || path.rfind("/api/", 0) == 0; }

// HEAD routes as GET. Any other name, OPTIONS included, has no Method, and the caller decides what
// that means.
std::optional<Method> method_of(std::string_view name) {
  if (name == "GET" || name == "HEAD") return Method::get;
  if (name == "POST") return Method::post;
  if (name == "PUT") return Method::put;
  if (name == "PATCH") return Method::patch;
  if (name == "DELETE") return Method::del;
  return std::nullopt;
}

struct Wording {
  int status;
  const char* message;  // in the envelope
  const char* text;     // outside the API
};

constexpr Wording wordings[] = {
    {400, "请求无效", "Bad request"},
    {404, codes::no_such_endpoint.message, "Not found"},
    {405, codes::method_not_allowed.message, "Method not allowed"},
    {408, codes::request_timeout.message, "Request timeout"},
    {413, codes::body_too_large.message, "Payload too large"},
    {414, codes::uri_too_long.message, "URI too long"},
    {431, codes::headers_too_large.message, "Request header fields too large"},
    {500, codes::server_error.message, "Internal error"},
};

// A status missing from the table falls back by class: 503 takes the 500 wording, and 429 takes
// the 400 wording.
const Wording& wording_of(int status) {
  for (const Wording& wording : wordings) {
    if (wording.status == status) return wording;
  }
  return status >= 500 ? wordings[std::size(wordings) - 1] : wordings[0];
}

// The envelope's code is the status times 100, so 404 gives 40400. An empty path, meaning the
// target is not known yet, also gets the envelope.
Reply refused(int status, std::string_view path) {
  const Wording& wording = wording_of(status);
  if (path.empty() || under_api(path)) return fail(status, status * 100, wording.message);
  Reply reply;
  reply.status = status;
  reply.body = TextBody{wording.text, "text/plain; charset=utf-8"};
  return reply;
}

}  // namespace

std::string Site::party_of(const Incoming& request) const {
  return under_api(request.path) ? router_.party_of(request) : "address " + request.client_address;
}

std::size_t Site::body_limit(std::string_view method, std::string_view path) const {
  std::optional<Method> known = method_of(method);
  if (known && under_api(path)) return router_.body_limit(*known, path);
  return router_.largest_body();
}

// Any exception from routing is reported with the method and path and becomes a 500 refusal, which
// gets CORS headers too.
Reply Site::answer(const Incoming& request) const {
  try {
    Reply reply = route(request);
    cors_.decorate(request.header("Origin"), reply);
    return reply;
  } catch (const std::exception& error) {
    report(request.method + " " + request.path, error.what());
    return refusal(500, request.path, request.header("Origin"));
  }
}

// An exception here yields std::nullopt rather than a 500, so answer() then handles the request
// and reports any failure.
std::optional<Reply> Site::answer_at_once(const Incoming& request) const {
  if ((request.method != "GET" && request.method != "HEAD") || !under_api(request.path))
    return std::nullopt;
  try {
    std::optional<Reply> reply = router_.dispatch_at_once(Method::get, request);
    if (reply) cors_.decorate(request.header("Origin"), *reply);
    return reply;
  } catch (...) {
    return std::nullopt;
  }
}

// Under /api an unknown method gets 400 with code 40000 before the router sees it. Elsewhere a
// known method other than GET or HEAD gets 404, and an unknown one gets 400.
Reply Site::route(const Incoming& request) const {
  if (request.method == "OPTIONS") return cors_.preflight(request.header("Origin"));
  std::optional<Method> method = method_of(request.method);
  if (under_api(request.path)) {
    if (!method) return fail(400, 40000, wording_of(400).message);
    return router_.dispatch(*method, request);
  }
  if (method == Method::get) return files_.serve(request.path);
  return refused(method ? 404 : 400, request.path);
}

Reply Site::refusal(int status, const std::string& path, const std::string& origin) const {
  Reply reply = refused(status, path);
  cors_.decorate(origin, reply);
  return reply;
}

}  // namespace tarnoveli::server::http
