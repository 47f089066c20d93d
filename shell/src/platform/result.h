// Errors as values, spelled as on the server: a Result<T> holds a value or a Failure, and success
// is never a present value of some other type.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarnoveli::shell::platform {

struct Failure {
  std::string message;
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
