// The encrypted backup file as the web UI writes it in Chromium, opened with OpenSSL alone:
// standard Base64, PBKDF2-HMAC-SHA-256 with 210,000 iterations, AES-256-GCM with the tag after the
// ciphertext, and the plain version-1 document inside.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

using Bytes = std::vector<unsigned char>;

// Decodes standard Base64 with OpenSSL, or gives nullopt when the length is not a multiple of four
// or the decoder rejects a character. EVP_DecodeBlock writes three bytes for every four
// characters, padding included, so the buffer is sized exactly that.
std::optional<Bytes> base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the zero bytes that stand for '=' padding, so the trailing '=' count is
  // taken off. For example, "QUI=" decodes to 3 bytes, its last non-'=' is at index 2, padding is
  // 4 - 2 - 1 = 1, and 2 bytes are kept.
  std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

// Deleter that lets a unique_ptr free the cipher context on every return path of open_backup.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The plain text, or nullopt when the password or the data is wrong.
std::optional<std::string> open_backup(const json& file, const std::string& password) {
  auto salt = base64(file.at("salt").get<std::string>());
  auto iv = base64(file.at("iv").get<std::string>());
  auto data = base64(file.at("data").get<std::string>());
  // The last 16 bytes of data are the GCM tag, so anything shorter cannot hold one and is refused
  // before key derivation.
  if (!salt || !iv || !data || data->size() < 16) return std::nullopt;
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data(),
                        static_cast<int>(salt->size()), 210000, EVP_sha256(), sizeof key,
                        key) != 1) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  // The ciphertext is everything before the tag. For example, 116 decoded bytes give 100 bytes of
  // ciphertext and a 16-byte tag.
  std::size_t sealed = data->size() - 16;
  Bytes plain(sealed);
  int written = 0, last = 0;
  // The order is required: the cipher is chosen without a key so the IV length can be set before
  // the key and IV go in. The tag must be set before EVP_DecryptFinal_ex, which fails if the tag
  // does not match. The && chain stops at the first failing step.
  bool good =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv->size()),
                          nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, iv->data()) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &written, data->data(),
                        static_cast<int>(sealed)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, data->data() + sealed) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + written, &last) == 1;
  if (!good) return std::nullopt;
  // Only written + last bytes are real output. For GCM, last is normally 0.
  return std::string(plain.begin(), plain.begin() + written + last);
}

// Reads the file named by the TARNOVELI_BACKUP_FIXTURE macro. json::parse throws if the file is
// missing or is not JSON, which fails the test.
json fixture() {
  std::ifstream in(TARNOVELI_BACKUP_FIXTURE);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

}  // namespace

TEST(BackupFormat, TheWebUisEncryptedFileOpensWithOpenSsl) {
  json file = fixture();
  ASSERT_EQ(file["format"], "tarnoveli-backup");
  // The outer wrapper is version 2, and the decrypted inner document checked below is version 1.
  ASSERT_EQ(file["version"], 2);
  auto plain = open_backup(file, "family-backup-1");
  ASSERT_TRUE(plain.has_value());
  // rfind with position 0 is a starts-with check, so the exact bytes and indentation of the
  // opening are pinned, not just the parsed values.
  EXPECT_EQ(plain->rfind("{\n  \"format\": \"tarnoveli-backup\",\n  \"version\": 1,", 0), 0u)
      << "the inner text is the version-1 document with two-space indentation";
  json inner = json::parse(*plain);
  EXPECT_EQ(inner["version"], 1);
  bool has_child = false;
  for (const json& row : inner["stores"]["child"]) has_child = has_child || row["name"] == "小米";
  EXPECT_TRUE(has_child);
}

TEST(BackupFormat, AWrongPasswordOrOneChangedByteDoesNotOpen) {
  json file = fixture();
  EXPECT_FALSE(open_backup(file, "family-backup-2").has_value());
  std::string data = file["data"];
  // Swaps one Base64 character for another valid one, so decoding still succeeds and the refusal
  // can only come from the GCM tag check.
  data[10] = data[10] == 'A' ? 'B' : 'A';
  file["data"] = data;
  EXPECT_FALSE(open_backup(file, "family-backup-1").has_value());
}
