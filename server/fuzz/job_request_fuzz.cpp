// Any body through the reader of an AI scheduling job: a request or a refusal, never a crash or an
// overflowing cast, and a request it takes is within the ranges the solver relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/job_request.hpp"
#include "core/json_reader.hpp"

using namespace tarnoveli::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Result<Json> body = read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body.ok()) return 0;
  auto request = ai::read_job_request(body.value());
  if (request.ok() && request->monday.size() != 10) std::abort();
  return 0;
}
