// What a handler sees of a request under /api/v1, with JSON body helpers that answer 400 on bad
// input.
#pragma once

#include <httplib.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.hpp"

namespace tarnoveli::server::http {

// Thrown by the body helpers and caught by the router, which answers the failure; it never leaves
// the http area.
struct RequestError {
  Failure failure;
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
  Request(const httplib::Request& raw, std::map<std::string, std::string> params)
      : raw_(raw), params_(std::move(params)) {}

  const httplib::Request& raw() const { return raw_; }
  const std::string& path() const { return raw_.path; }
  const std::string& client_address() const { return raw_.remote_addr; }
  const std::string& body_text() const { return raw_.body; }
  std::string param(const std::string& name) const;
  std::optional<std::string> query(const std::string& key) const;
  std::string header(const std::string& name) const;

  // The body as a JSON object; an empty body counts as {}. Bad JSON or another JSON type answers
  // 400.
  Body body() const;

 private:
  const httplib::Request& raw_;
  std::map<std::string, std::string> params_;
};

}  // namespace tarnoveli::server::http
