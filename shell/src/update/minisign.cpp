/*
 * Reads minisign key and signature files and checks a package against them with libsodium.
 * parse_public_key yields the key id and Ed25519 public key. PackageCheck::start matches a
 * signature to that key and verifies the global signature over the trusted comment before any
 * package bytes arrive, leaving a BLAKE2b state ready. add must then receive every package byte in
 * order, and finish verifies the signature over the resulting digest.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tarnoveli::shell::update {

namespace {

using platform::Failure;

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Decodes standard padded base64, skipping spaces, tabs and line breaks. The buffer is sized to
// the input because decoded bytes never outnumber it; any invalid text gives nullopt.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Splits on '\n' and drops one trailing '\r' per line, so "a\r\nb\n" gives {"a", "b"}: a final
// newline adds no empty line, but blank lines inside are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The file text itself, or the text once more in base64.
std::optional<std::string> file_text(std::string_view text) {
  // Either form must start with the untrusted comment, so text that merely decodes is still
  // refused.
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = from_base64(text);
  if (decoded && decoded->substr(0, kUntrusted.size()) == kUntrusted) return decoded;
  return std::nullopt;
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

platform::Result<MinisignKey> parse_public_key(std::string_view text) {
  if (sodium_init() < 0) return Failure::internal("签名校验组件无法启动");
  const auto file = file_text(text);
  const auto lines = file ? lines_of(*file) : std::vector<std::string_view>{};
  // The file's second line holds the key, which decodes to 42 bytes: the "Ed" algorithm tag, an
  // 8-byte key id and the 32-byte public key, copied from offsets 2 and 10 below.
  const auto raw = lines.size() >= 2 ? from_base64(lines[1]) : std::nullopt;
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return Failure::internal("本应用的更新公钥无效，无法校验更新包");
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

platform::Result<PackageCheck> PackageCheck::start(const MinisignKey& key,
                                                   std::string_view signature) {
  if (sodium_init() < 0) return Failure::internal("签名校验组件无法启动");
  const auto file = file_text(signature);
  const auto lines = file ? lines_of(*file) : std::vector<std::string_view>{};
  // Four lines are needed, in order: untrusted comment, signature, trusted comment, global
  // signature.
  if (lines.size() < 4 || lines[2].substr(0, kTrusted.size()) != kTrusted)
    return Failure::invalid("更新包的签名无法读取");
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // The signature decodes to 74 bytes: the two-byte algorithm tag, the 8-byte key id and a 64-byte
  // Ed25519 signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return Failure::invalid("更新包的签名无法读取");
  // The package is checked as it is written, which only a signature over its digest allows.
  if (std::string_view(*sig).substr(0, 2) != "ED")
    return Failure::invalid("更新包的签名算法不受支持（须用 minisign 默认的预哈希签名）");
  if (std::memcmp(sig->data() + 2, key.id.data(), key.id.size()) != 0)
    return Failure::refused("更新包不是用本应用的密钥签名的");

  PackageCheck check;
  check.key_ = key;
  std::memcpy(check.signature_.data(), sig->data() + 10, crypto_sign_BYTES);
  check.comment_ = std::string(lines[2].substr(kTrusted.size()));
  // The global signature covers the 64 signature bytes followed by the comment text, so neither
  // can be paired with another's.
  const std::string bound =
      std::string(reinterpret_cast<const char*>(check.signature_.data()), crypto_sign_BYTES) +
      check.comment_;
  if (crypto_sign_verify_detached(bytes(*global), bytes(bound), bound.size(),
                                  key.public_key.data()) != 0)
    return Failure::refused("更新包签名的附加信息与签名不符");
  // Unkeyed BLAKE2b with its 64-byte output, the digest the prehashed signature is checked over.
  crypto_generichash_init(&check.digest_, nullptr, 0, crypto_generichash_BYTES_MAX);
  return check;
}

void PackageCheck::add(std::string_view piece) {
  crypto_generichash_update(&digest_, bytes(piece), piece.size());
}

platform::Status PackageCheck::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&digest_, digest.data(), digest.size());
  if (crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(),
                                  key_.public_key.data()) != 0)
    return Failure::refused("更新包与签名不符，可能已损坏或被篡改");
  return platform::done();
}

std::string comment_field(std::string_view comment, std::string_view name) {
  const std::string key = std::string(name) + ":";
  while (!comment.empty()) {
    const auto end = comment.find(' ');
    const std::string_view field = comment.substr(0, end);
    // The first field starting with "name:" wins; in "version:1.0.7 platform:linux-x86_64" the
    // name "platform" gives "linux-x86_64". A present but empty value reads the same as an absent
    // one.
    if (field.substr(0, key.size()) == key) return std::string(field.substr(key.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace tarnoveli::shell::update
