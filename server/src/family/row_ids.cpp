/*
 * Turns a kind and its parts into a UUID-shaped id that every writer computes alike, and wraps it
 * for each kind of row that two devices may create for the same thing.
 */
#include "family/row_ids.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace tarnoveli::server::family {

std::string derived_id(const std::string& kind, std::initializer_list<std::string> parts) {
  // A JSON array keeps part boundaries, so ["a","b:c"] and ["a:b","c"] hash differently.
  nlohmann::json name = nlohmann::json::array({kind});
  for (const std::string& part : parts) name.push_back(part);
  const std::string text = name.dump();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Version nibble 8 and variant bits 10, as UUID readers expect.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x80);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  // Only 16 of the 32 digest bytes are used, dashed as 8-4-4-4-12 hex.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[digest[i] >> 4];
    id += hex[digest[i] & 0x0f];
  }
  return id;
}

std::string completion_id_of(const std::string& lesson_id) {
  return derived_id("lesson_completion", {lesson_id});
}

std::string week_plan_id_of(const std::string& child_id, const std::string& monday) {
  return derived_id("week_plan", {child_id, monday});
}

std::string copied_lesson_id_of(const std::string& plan_id, const std::string& source_lesson_id) {
  return derived_id("lesson", {plan_id, source_lesson_id});
}

std::string promise_reward_id_of(const std::string& promise_id) {
  return derived_id("points_ledger", {"promise_reward", promise_id});
}

}  // namespace tarnoveli::server::family
