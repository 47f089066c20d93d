// Answers under /api/v1: always the envelope {code, message, data} as application/json.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.hpp"

namespace tarnoveli::server::http {

struct Reply {
  int status = 200;
  Json body;                                                 // the envelope
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  std::string text =
      {};  // when set: the envelope as ready JSON text, sent instead of body (large sync answers)
  std::string content_type = {};  // when set: `text` is a file of this type, not an envelope
  // When set: the body is sent in chunks as it is produced (large sync answers); each call
  // returns the next piece, std::nullopt after the last. `content_type` names its type.
  std::function<std::optional<std::string>()> stream = {};
};

Reply ok(Json data = nullptr);
Reply fail(int status, int code, std::string message, Json data = nullptr);
Reply fail(const Failure& failure);

// The HTTP status and envelope code of a refusal.
int status_of(FailureKind kind);
int code_of(const Failure& failure);

// A Result as a reply: its value through `to_json`, or its failure.
template <class T, class F>
Reply reply(const Result<T>& result, F&& to_json) {
  if (!result.ok()) return fail(result.failure());
  return ok(to_json(result.value()));
}

inline Reply reply(const Status& status) { return status.ok() ? ok() : fail(status.failure()); }

std::string to_text(
    const Json& json);  // compact UTF-8; invalid UTF-8 in strings is replaced, never thrown

}  // namespace tarnoveli::server::http
