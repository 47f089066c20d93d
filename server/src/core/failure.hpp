// Errors as values: what an area's logic answers when it refuses, independent of HTTP.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

namespace tarnoveli::server {

using Json = nlohmann::ordered_json;  // keeps key order, which some answers rely on

enum class FailureKind {
  invalid_input,    // the request is malformed or breaks a rule
  sign_in_refused,  // a sign-in request was refused (wrong password, unknown code, taken name)
  unauthenticated,  // no valid session
  disabled,         // the account is disabled
  forbidden,        // signed in, but not allowed (e.g. a wrong password for a PIN change)
  not_found,
  conflict,
  too_large,
  too_many,     // rate limited
  unavailable,  // a transient fault, e.g. the database; the request may be repeated
  internal,
};

// A row of the table of error codes (fixtures/error-codes.json), named in core/error_codes.hpp:
// the refusal of a failure.
struct ErrorCode {
  FailureKind kind;
  int subcode;
  const char* message;  // the one wording, or nullptr where the message names the fault
  const char* named;    // the envelope's code as text (e.g. "AI_JOB_INVALID"), or nullptr
};

// A row for a refusal of the HTTP frame itself, which no area's failure builds.
struct FrameCode {
  int status;
  int code;
  const char* message;
};

struct Failure {
  FailureKind kind;
  std::string message;
  int subcode = 0;  // distinguishes refusals of one kind in the numeric code
  Json data = nullptr;
  // When set, the envelope's code is this text (e.g. "AI_JOB_INVALID").
  std::string named_code = {};

  // The refusal `code` with its table's wording, or with `message` where the table has none.
  static Failure of(const ErrorCode& code) { return of(code, code.message ? code.message : ""); }
  static Failure of(const ErrorCode& code, std::string message) {
    return {code.kind, std::move(message), code.subcode, nullptr,
            code.named ? code.named : std::string()};
  }
  static Failure invalid(std::string message) {
    return {FailureKind::invalid_input, std::move(message)};
  }
  static Failure unavailable(std::string message);
  static Failure internal(std::string message);
};

// A value or a Failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

struct Done {};  // the value of a Result that carries nothing
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace tarnoveli::server
