/*
 * Wraps libsodium for the server's secrets: random tokens, ids and six-digit codes, SHA-256 hex
 * digests, sealing text under a key hashed from a secret, and Argon2id hashing and checking.
 * Sealed text is base64 of a random nonce followed by the MAC and the ciphertext. Hashing and
 * checking share one process-wide semaphore that caps how many run at once.
 */
#include "security/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <semaphore>
#include <thread>

namespace tarnoveli::server::security {

// sodium_init returns 1 when libsodium was already started, which also counts as success here.
bool init_crypto() { return sodium_init() >= 0; }

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // The encoded length counts the terminating NUL, which is where the returned string ends.
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

std::string new_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char text[33];
  sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
  return text;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string six_digit_code() {
  // randombytes_uniform gives a value below 1000000 without modulo bias, and padding to six digits
  // turns 4217 into 004217.
  char text[8];
  std::snprintf(text, sizeof text, "%06u", randombytes_uniform(1000000));
  return text;
}

namespace {

// Derives the secretbox key as a keyed generic hash of the secret, with the fixed context as the
// hash key, so one secret always yields one key.
std::array<unsigned char, crypto_secretbox_KEYBYTES> sealing_key(std::string_view secret) {
  static constexpr unsigned char context[crypto_generichash_KEYBYTES] =
      "tarnoveli sealed successor";
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
  crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), context, sizeof context);
  return key;
}

}  // namespace

std::string seal(std::string_view plain, std::string_view secret) {
  auto key = sealing_key(secret);
  // The box is nonce, then MAC, then ciphertext, so a 10-byte text gives 24 + 16 + 10 = 50 bytes.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), nonce, box.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::string> open_sealed(std::string_view sealed, std::string_view secret) {
  std::string box(sealed.size(), '\0');
  std::size_t length = 0;
  // Decoded bytes never outnumber base64 characters, so the input size bounds the buffer. Text
  // that is not strict base64, or is too short for a nonce and MAC, is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), sealed.data(),
                        sealed.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  auto key = sealing_key(secret);
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
  std::string plain(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // Fails when the MAC does not match, as with another secret or altered text.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES,
                                 length - crypto_secretbox_NONCEBYTES, nonce, key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

namespace {

// Each Argon2id run takes 64 MiB; a burst of sign-ins on every worker at once would take gigabytes.
// More runs at once than cores only adds memory, so callers beyond that wait their turn.
class HashingTurn {
 public:
  HashingTurn() { gate().acquire(); }
  ~HashingTurn() { gate().release(); }
  HashingTurn(const HashingTurn&) = delete;
  HashingTurn& operator=(const HashingTurn&) = delete;

 private:
  // Built once, on first use. The count is the core count but at least 2, since
  // hardware_concurrency may report 0.
  static std::counting_semaphore<>& gate() {
    static std::counting_semaphore<> turns(
        static_cast<std::ptrdiff_t>(std::max(2u, std::thread::hardware_concurrency())));
    return turns;
  }
};

}  // namespace

std::optional<std::string> hash_secret(std::string_view secret) {
  // The turn is held through the whole hash and released on leaving by either path.
  HashingTurn turn;
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

bool verify_secret(const std::string& hash, std::string_view secret) {
  HashingTurn turn;
  return crypto_pwhash_str_verify(hash.c_str(), secret.data(), secret.size()) == 0;
}

}  // namespace tarnoveli::server::security
