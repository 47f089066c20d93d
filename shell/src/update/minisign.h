// Minisign signatures checked with libsodium: the public key, the package signature (Ed over the
// bytes, ED over their BLAKE2b-512 digest) with its key id, and the global signature that binds the
// trusted comment to it. Nothing is installed unless all of it holds. A refusal is worded for the
// family: the page shows it after "检查更新失败：".
#pragma once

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

// `signature` is the .minisig file's text, or that text in base64.
platform::Status verify_signature(const MinisignKey& key, std::string_view signature,
                                  std::string_view message);

}  // namespace tarnoveli::shell::update
