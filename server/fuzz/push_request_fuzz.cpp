// Any body through the push decoder: a refusal of the whole request or one item per operation, and
// every operation it lets through has ids and a payload the store can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/push_request.hpp"

using namespace tarnoveli::server;
using namespace tarnoveli::server::sync;

namespace {

bool usable(const std::string& id) {
  return !id.empty() && id.size() <= max_id_bytes && id.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto items = read_push_request(body);
  if (!items.ok()) return 0;
  if (items->size() > max_push_operations) std::abort();
  for (const PushItem& item : *items) {
    if (!item.operation) {
      if (item.error.empty()) std::abort();
      continue;
    }
    const Operation& op = *item.operation;
    if (!usable(op.op_id) || !usable(op.entity_id)) std::abort();
    if (op.payload.size() > max_payload_bytes || op.payload.front() != '{') std::abort();
  }
  return 0;
}
