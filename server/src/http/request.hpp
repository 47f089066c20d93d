// What a handler sees of a request under /api/v1, with JSON body helpers that answer 400 on bad
// input.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure.hpp"

namespace tarnoveli::server::http {

// Thrown by the body helpers and caught by the router, which answers the failure; it never leaves
// the http area.
struct RequestError {
  Failure failure;
};

// A request as read off the connection, before routing.
struct Incoming {
  std::string method;                                        // as sent, e.g. "GET"
  std::string path;                                          // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string client_address;

  // The first header of that name (any case), or empty.
  std::string header(std::string_view name) const;
};

// A JSON object body with typed field access; a missing or wrongly typed field answers a clear 400.
class Body {
 public:
  explicit Body(Json object) : json_(std::move(object)) {}

  const Json& json() const { return json_; }
  bool has(std::string_view key) const;

  std::string text(std::string_view key) const;  // required string
  std::optional<std::string> optional_text(
      std::string_view key) const;  // absent or null -> nullopt

 private:
  const Json* field(std::string_view key) const;
  Json json_;
};

class Request {
 public:
  Request(const Incoming& incoming, std::map<std::string, std::string> params)
      : incoming_(incoming), params_(std::move(params)) {}

  const std::string& path() const { return incoming_.path; }
  const std::string& client_address() const { return incoming_.client_address; }
  const std::string& body_text() const { return incoming_.body; }
  std::string param(const std::string& name) const;
  std::optional<std::string> query(const std::string& key) const;
  std::string header(const std::string& name) const { return incoming_.header(name); }

  // The body as a JSON object; an empty body counts as {}. Bad JSON or another JSON type answers
  // 400.
  Body body() const;

 private:
  const Incoming& incoming_;
  std::map<std::string, std::string> params_;
};

}  // namespace tarnoveli::server::http
