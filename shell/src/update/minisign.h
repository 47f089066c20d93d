// Minisign signatures checked with libsodium: the public key, the package signature (over the
// BLAKE2b-512 digest of the bytes) with its key id, and the global signature that binds the trusted
// comment to it. Nothing is installed unless all of it holds. A refusal is worded for the
// family: the page shows it after "检查更新失败：".
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnoveli::shell::update {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> public_key{};
};

// The key file's text ("untrusted comment: ..." then the base64 line), or that text in base64.
platform::Result<MinisignKey> parse_public_key(std::string_view text);

// One package's signature, checked as far as it goes before the package arrives (the key id, the
// algorithm, the global signature that binds the trusted comment), then over the package's bytes as
// they stream in. Only prehashed signatures (minisign's default, "ED") can be checked this way; a
// legacy one is refused.
class PackageCheck {
 public:
  // `signature` is the .minisig file's text, or that text in base64.
  static platform::Result<PackageCheck> start(const MinisignKey& key, std::string_view signature);
  // The signed trusted comment: it names the release ("version:1.0.7 platform:linux-x86_64").
  const std::string& trusted_comment() const { return comment_; }
  void add(std::string_view bytes);
  // Whether the bytes added are the signed package.
  platform::Status finish();

 private:
  PackageCheck() = default;
  MinisignKey key_;
  std::array<unsigned char, 64> signature_{};
  std::string comment_;
  crypto_generichash_state digest_{};
};

// The value of `name:` in a trusted comment of space-separated name:value pairs; empty when absent.
std::string comment_field(std::string_view comment, std::string_view name);

}  // namespace tarnoveli::shell::update
