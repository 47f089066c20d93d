// Secrets: random tokens and ids, SHA-256 for stored token hashes, Argon2id for passwords and PINs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnoveli::server::security {

bool init_crypto();          // once at start; false when libsodium cannot start
std::string random_token();  // 256 random bits, base64url without padding
std::string new_id();        // 128 random bits as 32 hex digits
std::string sha256_hex(std::string_view text);
std::string six_digit_code();  // uniform over 000000..999999

// Authenticated encryption under a key derived from `secret` (a random token of ours): only a
// holder of the secret can open what was sealed with it.
std::string seal(std::string_view plain, std::string_view secret);
std::optional<std::string> open_sealed(std::string_view sealed, std::string_view secret);

// Argon2id in libsodium's self-describing string form; nullopt when memory runs out. At most about
// one hashing per core runs at a time; other callers wait.
std::optional<std::string> hash_secret(std::string_view secret);
bool verify_secret(const std::string& hash, std::string_view secret);

}  // namespace tarnoveli::server::security
