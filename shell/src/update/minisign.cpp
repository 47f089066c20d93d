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
  if (sodium_init() < 0) return Failure{"签名校验组件无法启动"};
  const auto file = file_text(text);
  const auto lines = file ? lines_of(*file) : std::vector<std::string_view>{};
  const auto raw = lines.size() >= 2 ? from_base64(lines[1]) : std::nullopt;
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return Failure{"本应用的更新公钥无效，无法校验更新包"};
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

platform::Status verify_signature(const MinisignKey& key, std::string_view signature,
                                  std::string_view message) {
  if (sodium_init() < 0) return Failure{"签名校验组件无法启动"};
  const auto file = file_text(signature);
  const auto lines = file ? lines_of(*file) : std::vector<std::string_view>{};
  if (lines.size() < 4 || lines[2].substr(0, kTrusted.size()) != kTrusted)
    return Failure{"更新包的签名无法读取"};
  const auto sig = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return Failure{"更新包的签名无法读取"};
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return Failure{"更新包的签名算法不受支持"};
  if (std::memcmp(sig->data() + 2, key.id.data(), key.id.size()) != 0)
    return Failure{"更新包不是用本应用的密钥签名的"};
  const std::string_view signature_bytes = std::string_view(*sig).substr(10, crypto_sign_BYTES);

  std::string digest;
  std::string_view signed_bytes = message;
  if (algorithm == "ED") {
    digest.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       bytes(message), message.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(bytes(signature_bytes), bytes(signed_bytes), signed_bytes.size(),
                                  key.public_key.data()) != 0)
    return Failure{"更新包与签名不符，可能已损坏或被篡改"};

  const std::string comment(lines[2].substr(kTrusted.size()));
  const std::string bound = std::string(signature_bytes) + comment;
  if (crypto_sign_verify_detached(bytes(*global), bytes(bound), bound.size(),
                                  key.public_key.data()) != 0)
    return Failure{"更新包签名的附加信息与签名不符"};
  return platform::done();
}

}  // namespace tarnoveli::shell::update
