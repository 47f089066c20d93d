// The perfect-hash function shared by the build-time asset embedder and the run-time lookup.
// Both sides must compute bit-identical values, so it lives in one header with no dependencies.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnoveli::shell::platform {

struct KeyHash {
  std::uint32_t bucket_hash;  // chooses the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;  // FNV-1a, seeded
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(a ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b)};
}

constexpr std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1,
                                 std::uint32_t d2) {
  return d2 + f1 * d1 + f2;  // unsigned: wraps by design
}

}  // namespace tarnoveli::shell::platform
