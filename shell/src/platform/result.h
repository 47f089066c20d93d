// Errors as values, spelled as on the server: a Result<T> holds a value or a Failure, and success
// is never a present value of some other type.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarnoveli::shell::platform {

enum class FailureKind {
  invalid_input,  // a call, its arguments or a file the shell was handed is malformed
  refused,        // well formed, but not allowed: the permission table, a package not signed for us
  not_found,      // no such command, state or program
  unavailable,    // the system or the network failed; trying again may work
  internal,       // the shell's own fault: a thread it could not start, its compiled-in data
};

struct Failure {
  FailureKind kind;
  std::string message;

  static Failure invalid(std::string message) {
    return {FailureKind::invalid_input, std::move(message)};
  }
  static Failure refused(std::string message) { return {FailureKind::refused, std::move(message)}; }
  static Failure not_found(std::string message) {
    return {FailureKind::not_found, std::move(message)};
  }
  static Failure unavailable(std::string message) {
    return {FailureKind::unavailable, std::move(message)};
  }
  static Failure internal(std::string message) {
    return {FailureKind::internal, std::move(message)};
  }
  // The same failure, its message behind `context` (e.g. "plugin opener: ").
  Failure within(const std::string& context) const { return {kind, context + message}; }
};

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
  const T& operator*() const { return value(); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

struct Done {};  // the value of a Result that carries nothing
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace tarnoveli::shell::platform
