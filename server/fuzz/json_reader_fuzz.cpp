// Any text through the JSON reader: it answers a value or a refusal, never crashes, and a value it
// answers is shallow enough to print and walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_reader.hpp"

using namespace tarnoveli::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Json> read = read_json(text, 64);
  if (!read.ok()) return 0;
  if (json_depth(read.value()) > 64) std::abort();
  Json copy = read.value();
  (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
