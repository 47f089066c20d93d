// Answers under /api/v1: always the envelope {code, message, data} as application/json.
#pragma once

#include <string>

#include "core/failure.hpp"
#include "http/reply.hpp"

namespace tarnoveli::server::http {

Reply ok(Json data = nullptr);
Reply fail(int status, int code, std::string message, Json data = nullptr);
Reply fail(const Failure& failure);
Reply fail(const FrameCode& code);  // a refusal of the HTTP frame, by its row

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

// A Result whose value is the envelope's data as it is.
Reply as_reply(const Result<Json>& result);

std::string to_text(
    const Json& json);  // compact UTF-8; invalid UTF-8 in strings is replaced, never thrown

}  // namespace tarnoveli::server::http
