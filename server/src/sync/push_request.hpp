// Reading a push request: whole-request faults refuse the request, a malformed operation is refused
// alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.hpp"

namespace tarnoveli::server::sync {

inline constexpr std::size_t max_push_operations = 200;
inline constexpr std::size_t max_payload_bytes = 64 * 1024;
inline constexpr std::size_t max_payload_depth = 32;
inline constexpr std::size_t max_id_bytes = 200;

enum class Action { create, update, remove };

std::string_view action_name(Action action);

struct Operation {
  std::string op_id;
  std::string entity_type;
  std::string entity_id;
  Action action;
  std::string payload;  // the payload object as compact JSON text, keys in the order sent
};

struct PushItem {
  Json op_id;                          // echoed exactly as sent (null when the operation had none)
  std::optional<Operation> operation;  // absent when the operation is malformed
  std::string error;                   // why a malformed operation is refused
};

// The operations of a push body, in order. Bad JSON, a body that is no object, `operations` that is
// no list and more than max_push_operations operations are faults of the whole request.
Result<std::vector<PushItem>> read_push_request(std::string_view body);

}  // namespace tarnoveli::server::sync
