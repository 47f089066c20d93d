/*
 * Builds unavailable and internal failures from a kind and a message alone, leaving subcode 0 and
 * no named code.
 */
#include "core/failure.hpp"

namespace tarnoveli::server {

Failure Failure::unavailable(std::string message) {
  return {FailureKind::unavailable, std::move(message)};
}

Failure Failure::internal(std::string message) {
  return {FailureKind::internal, std::move(message)};
}

}  // namespace tarnoveli::server
