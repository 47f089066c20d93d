/*
 * Builds the JSON envelope of code, message and data that answers carry: code 0 and Reply's
 * default status for success, and a chosen status and code for failures, with each failure kind
 * mapped to its HTTP status.
 */
#include "http/envelope.hpp"

namespace tarnoveli::server::http {

Reply ok(Json data) {
  Json body = Json::object();
  body["code"] = 0;
  body["message"] = "ok";
  body["data"] = std::move(data);
  Reply reply;
  reply.body = JsonBody{std::move(body)};
  return reply;
}

Reply fail(int status, int code, std::string message, Json data) {
  Json body = Json::object();
  body["code"] = code;
  body["message"] = std::move(message);
  body["data"] = std::move(data);
  Reply reply;
  reply.status = status;
  reply.body = JsonBody{std::move(body)};
  return reply;
}

int status_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::invalid_input:
      return 400;
    case FailureKind::sign_in_refused:
    case FailureKind::unauthenticated:
    case FailureKind::disabled:
      return 401;
    case FailureKind::forbidden:
      return 403;
    case FailureKind::not_found:
      return 404;
    case FailureKind::conflict:
      return 409;
    case FailureKind::too_large:
      return 413;
    case FailureKind::too_many:
      return 429;
    case FailureKind::unavailable:
      return 503;
    case FailureKind::internal:
      return 500;
  }
  // Reached only for a value outside the listed kinds.
  return 500;
}

// The status times 100 plus the subcode of the failure's row (fixtures/error-codes.json).
int code_of(const Failure& failure) { return status_of(failure.kind) * 100 + failure.subcode; }

// The numeric code is the status times 100 plus the subcode, so a not_found failure with subcode 3
// gives 40403; a non-empty named_code replaces it with that text.
Reply fail(const Failure& failure) {
  Reply reply = fail(status_of(failure.kind), code_of(failure), failure.message, failure.data);
  if (!failure.named_code.empty())
    std::get<JsonBody>(reply.body).envelope["code"] = failure.named_code;
  return reply;
}

Reply fail(const FrameCode& code) { return fail(code.status, code.code, code.message); }

Reply as_reply(const Result<Json>& result) {
  return reply(result, [](const Json& data) { return data; });
}

std::string to_text(const Json& json) {
  // Compact output (indent -1); invalid UTF-8 in strings is replaced instead of throwing, so a bad
  // string cannot fail the answer.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarnoveli::server::http
