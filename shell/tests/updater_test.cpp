/*
 * Tests the update path piece by piece: minisign signatures checked while a package streams in,
 * the release named in the signed comment, refusal messages for update addresses, manifest
 * reading, a full install against a loopback HTTPS server, and semantic version precedence.
 * TestSigner makes a libsodium Ed25519 key pair and writes public key and signature files in
 * minisign's format, so the verifier is checked against real signatures. The install test serves
 * packages from LoopbackHttps. It points the updater at a program file it writes into the server's
 * temporary folder.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/embedded.h"
#include "support/loopback_https.h"
#include "update/minisign.h"

namespace tarnoveli::shell::update {
namespace {

// sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes; pop_back
// drops it so the result is only the text.
std::string b64(std::string_view raw) {
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A key pair made for the test, and signatures in minisign's file format.
struct TestSigner {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The eight-byte key id written into the public key and into each signature; a signature
  // carrying a different id is refused.
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  TestSigner() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }

  // Base64 of the two-byte algorithm tag Ed, the key id and the raw public key, under an untrusted
  // comment line.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" +
           b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
  }

  // A detached Ed25519 signature of crypto_sign_BYTES bytes, made with the secret key.
  std::string sign(std::string_view bytes) const {
    std::string out(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    return out;
  }

  // algorithm is the two-letter tag placed before the key id; an empty key_id means the signer's
  // own id; break_global corrupts the global signature; comment becomes the trusted comment.
  struct Options {
    std::string algorithm;
    std::string key_id;
    bool break_global;
    std::string comment = "timestamp:1 file:tarnoveli version:1.0.7 platform:linux-x86_64";
  };
  // ED marks the prehashed form, in which the signature covers a hash of the package rather than
  // the package itself.
  static Options prehashed() { return {"ED", "", false}; }
  static Options releasing(std::string comment) { return {"ED", "", false, std::move(comment)}; }

  std::string signature_file(std::string_view message, const Options& options = prehashed()) const {
    std::string signed_bytes(message);
    // For ED the signed bytes are the crypto_generichash_BYTES_MAX-byte generic hash of the
    // message; any other tag signs the message as it is.
    if (options.algorithm == "ED") {
      signed_bytes.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
    }
    const std::string sig = sign(signed_bytes);
    // The global signature covers the package signature followed by the trusted comment text, so
    // changing either one breaks it.
    std::string global = sign(sig + options.comment);
    // Flipping the lowest bit of the first byte keeps the length and breaks only this signature.
    if (options.break_global) global[0] ^= 1;
    // Four lines: the untrusted comment, base64 of tag, key id and signature, the trusted comment,
    // and base64 of the global signature.
    return "untrusted comment: signature from a test key\n" +
           b64(options.algorithm + (options.key_id.empty() ? id : options.key_id) + sig) + "\n" +
           "trusted comment: " + options.comment + "\n" + b64(global) + "\n";
  }
};

// The package checked as it streams in, in pieces.
platform::Status check_package(const MinisignKey& key, std::string_view signature,
                               std::string_view package) {
  auto check = PackageCheck::start(key, signature);
  if (!check) return check.failure();
  // Feeds five bytes at a time: the 18-byte package below goes in as 5, 5, 5 and 3 bytes, so the
  // check must combine pieces rather than see the package at once.
  for (std::size_t at = 0; at < package.size(); at += 5) check->add(package.substr(at, 5));
  return check->finish();
}

TEST(Minisign, OnlyTheRightKeyOverTheExactBytesWithItsCommentVerifies) {
  const TestSigner signer;
  const auto key = parse_public_key(signer.public_key_file());
  ASSERT_TRUE(key) << key.failure().message;
  const std::string package = "package bytes \x7f\x45\x4c\x46";
  std::string tampered = package;
  // Flips the lowest bit of the fourth byte, so the lengths match and only the content differs.
  tampered[3] ^= 1;
  const std::string good = signer.signature_file(package);

  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    const char* failure;  // nullptr: verifies
    // Unless a case says otherwise, a failed check is a refusal.
    platform::FailureKind kind = platform::FailureKind::refused;
  };
  std::string other_comment = good;
  // Rewrites the trusted comment after signing; 11 is the length of timestamp:1. The global
  // signature then no longer matches.
  other_comment.replace(other_comment.find("timestamp:1"), 11, "timestamp:2");
  // The whole signature file encoded once more in base64 is also accepted. A whole-package Ed
  // signature is refused as unsupported, like an unknown tag. Unreadable input counts as invalid
  // input rather than a refusal.
  const std::vector<Case> cases{
      {"prehashed", good, package, nullptr},
      {"the signature file in base64", b64(good), package, nullptr},
      {"a tampered byte", good, tampered, "更新包与签名不符，可能已损坏或被篡改"},
      {"a legacy signature over the whole package",
       signer.signature_file(package, {"Ed", "", false}), package,
       "更新包的签名算法不受支持（须用 minisign 默认的预哈希签名）",
       platform::FailureKind::invalid_input},
      {"a wrong key id",
       signer.signature_file(package, {"ED", "\x09\x09\x09\x09\x09\x09\x09\x09", false}), package,
       "更新包不是用本应用的密钥签名的"},
      {"a bad global signature", signer.signature_file(package, {"ED", "", true}), package,
       "更新包签名的附加信息与签名不符"},
      {"a changed trusted comment", other_comment, package, "更新包签名的附加信息与签名不符"},
      {"an unknown algorithm", signer.signature_file(package, {"Xx", "", false}), package,
       "更新包的签名算法不受支持（须用 minisign 默认的预哈希签名）",
       platform::FailureKind::invalid_input},
      {"not a signature", "hello", package, "更新包的签名无法读取",
       platform::FailureKind::invalid_input},
      {"empty", "", package, "更新包的签名无法读取", platform::FailureKind::invalid_input},
  };
  for (const Case& c : cases) {
    const platform::Status status = check_package(*key, c.signature, c.message);
    if (!c.failure) {
      EXPECT_TRUE(status) << c.name << ": " << status.failure().message;
    } else {
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.failure().message, c.failure) << c.name;
      EXPECT_EQ(status.failure().kind, c.kind) << c.name;
    }
  }

  // Another key with the same id still fails on the signature itself.
  TestSigner impostor;
  // Same key id but a different key pair: passing the id check must not be enough.
  impostor.id = signer.id;
  EXPECT_FALSE(check_package(*key, impostor.signature_file(package), package));
}

// signed_release_matches reads version and platform from the trusted comment and compares them
// with the offer and with env.
TEST(Minisign, TheSignedCommentNamesTheReleaseOnlyForThisPlatformAndNewer) {
  UpdaterEnv env;
  env.current = *platform::parse_semver("1.0.6");
  env.platform_key = "linux-x86_64";
  const OfferedUpdate offered{"1.0.7", "", "", "https://dl/p", ""};
  struct Case {
    const char* comment;
    const char* failure;  // nullptr: installs
  };
  // A v prefix on the signed version still matches 1.0.7; a missing version or platform, a
  // different version or another platform each fail with their own message.
  const std::vector<Case> cases{
      {"timestamp:1 file:tarnoveli version:1.0.7 platform:linux-x86_64", nullptr},
      {"version:v1.0.7 platform:linux-x86_64", nullptr},
      // an older build signed once, offered now under a newer number
      {"timestamp:1 file:tarnoveli version:1.0.5 platform:linux-x86_64",
       "更新包签名中的版本 1.0.5 与提供的版本 1.0.7 不符"},
      {"timestamp:1 file:tarnoveli", "更新包的签名没有写明版本和平台，无法确认它是新版本"},
      {"version:1.0.7 platform:linux-aarch64",
       "更新包是为 linux-aarch64 签名的，不适用于本机（linux-x86_64）"},
  };
  for (const Case& c : cases) {
    const platform::Status status = signed_release_matches(c.comment, offered, env);
    if (!c.failure) {
      EXPECT_TRUE(status) << c.comment << ": " << status.failure().message;
    } else {
      ASSERT_FALSE(status) << c.comment;
      EXPECT_EQ(status.failure().message, c.failure) << c.comment;
    }
  }
  // Signed as the running version (or older) and offered as such: nothing newer to install.
  const platform::Status same =
      signed_release_matches("version:1.0.6 platform:linux-x86_64", {"1.0.6", "", "", "", ""}, env);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.failure().message, "更新包的版本 1.0.6 不比当前版本新，不会安装");
}

// address_refusal gives the message for an address that cannot be used, or nullopt for an https
// one. The empty address and the api.tarnoveli.example one both count as no configured update
// server. A plain http address is quoted in its message.
TEST(UpdateAddresses, RefusalsNameTheRealReason) {
  EXPECT_EQ(address_refusal("", "更新服务器"), "本版本没有配置更新服务器，无法更新");
  EXPECT_EQ(address_refusal("https://api.tarnoveli.example/api/v1/ota/latest", "更新服务器"),
            "本版本没有配置更新服务器，无法更新");
  EXPECT_EQ(address_refusal("http://127.0.0.1:8080/ota/latest", "更新服务器"),
            "更新服务器的地址不是 https 地址（http://127.0.0.1:8080/ota/latest），不会连接");
  EXPECT_EQ(address_refusal("http://dl.velmora.cn/p", "更新包"),
            "更新包的地址不是 https 地址（http://dl.velmora.cn/p），不会连接");
  EXPECT_EQ(address_refusal("https://dl.velmora.cn/p", "更新包"), std::nullopt);
}

// The public key embedded at build time must parse; a key line far too short and an empty text
// must not.
TEST(Minisign, TheBuildTimeKeyParses) {
  const platform::EmbeddedFile* file = generated::embedded_file("update-key.pub");
  ASSERT_NE(file, nullptr);
  const auto key = parse_public_key(file->bytes);
  ASSERT_TRUE(key) << key.failure().message;
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nRWQ=\n"));
  EXPECT_FALSE(parse_public_key(""));
}

// read_manifest fails only on a broken manifest; a valid one yields an offer only for a version
// newer than current that has an entry for this platform.
TEST(UpdateManifest, OffersOnlyANewerVersionWithThisPlatformsPackage) {
  const platform::SemVer current = *platform::parse_semver("1.0.6");
  const std::string entry = R"("linux-x86_64":{"url":"https://dl/p","signature":"sig"})";
  struct Case {
    std::string body;
    std::optional<std::string> offered;  // the version on offer
    bool fails = false;
  };
  // 1.0.7-beta.1 is newer than 1.0.6 and is offered, while 1.0.6-rc.1 comes before 1.0.6 and is
  // not. Empty, blank and null bodies mean nothing is published yet, not a failure. A newer
  // version lacking this platform's entry, or an entry lacking its signature, fails, as do an
  // unparsable version and bodies that are not a JSON object.
  const std::vector<Case> cases{
      {R"({"version":"1.0.7","platforms":{)" + entry + "}}", "1.0.7"},
      {R"({"version":"v1.1.0","notes":"n","platforms":{)" + entry + "}}", "v1.1.0"},
      {R"({"version":"1.0.6","platforms":{)" + entry + "}}", std::nullopt},
      {R"({"version":"1.0.5","platforms":{)" + entry + "}}", std::nullopt},
      {R"({"version":"1.0.7-beta.1","platforms":{)" + entry + "}}", "1.0.7-beta.1"},
      {R"({"version":"1.0.6-rc.1","platforms":{)" + entry + "}}", std::nullopt},
      {R"({"platforms":{}})", std::nullopt},
      {R"({"version":"","platforms":{}})", std::nullopt},
      // nothing published yet
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"null", std::nullopt},
      {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
       std::nullopt, true},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x"}}})", std::nullopt,
       true},
      {R"({"version":"two","platforms":{}})", std::nullopt, true},
      {"<html>", std::nullopt, true},
      {"[]", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto offer = read_manifest(c.body, current, "linux-x86_64");
    // ok() separates a failure from a read manifest; *offer is then the optional offer.
    ASSERT_EQ(offer.ok(), !c.fails) << c.body;
    if (c.fails) continue;
    EXPECT_EQ(offer->has_value(), c.offered.has_value()) << c.body;
    if (*offer && c.offered) {
      EXPECT_EQ((*offer)->version, *c.offered);
    }
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstallUpdate, ReplacesTheProgramOnlyWithAVerifiedPackage) {
  const TestSigner signer;
  testing::LoopbackHttps https;
  const std::string package(200'000, 'n');
  https.server().Get("/package", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/octet-stream");
  });
  int fetched = 0;
  // /counted counts its requests, so the test can show which refusals happen before any download.
  https.server().Get("/counted", [&](const httplib::Request&, httplib::Response& res) {
    ++fetched;
    res.set_content(package, "application/octet-stream");
  });
  https.start();
  const std::filesystem::path folder = https.folder().path() / "app";
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "tarnoveli";
  // The program to be replaced: known text and mode 0755, both checked after the install.
  std::ofstream(program) << "old program";
  chmod(program.c_str(), 0755);

  UpdaterEnv env;
  env.public_key = signer.public_key_file();
  env.executable = program.string();
  env.trust.ca_file = https.ca_file();
  env.current = *platform::parse_semver("1.0.6");
  env.platform_key = "linux-x86_64";
  OfferedUpdate update{"1.0.7", "", "", https.url("/package"), ""};

  std::string tampered = package;
  // Changing the last byte gives bytes whose signature cannot match the served package.
  tampered.back() = 'x';
  // A signature over other bytes, a broken global signature and an unreadable signature each leave
  // the old program in place. Each also leaves the folder holding only that file, so no downloaded
  // part remains.
  for (const std::string& signature :
       {signer.signature_file(tampered), signer.signature_file(package, {"ED", "", true}),
        std::string("garbage")}) {
    update.signature = signature;
    EXPECT_FALSE(install_update(update, env));
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
  }
  // /missing has no route, so the server answers 404 and the message names that status.
  update.url = https.url("/missing");
  update.signature = signer.signature_file(package);
  const platform::Status missing = install_update(update, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().message, "下载更新包失败：更新服务器出错（HTTP 404），请稍后再试");

  // Refused before anything is fetched: an older build signed as itself and offered as newer, and a
  // folder the shell cannot write.
  update.url = https.url("/counted");
  // The signed comment names 1.0.5 while 1.0.7 is offered, so the install is refused from the
  // signature alone.
  update.signature = signer.signature_file(
      package,
      TestSigner::releasing("timestamp:1 file:tarnoveli version:1.0.5 platform:linux-x86_64"));
  EXPECT_EQ(install_update(update, env).failure().message,
            "更新包签名中的版本 1.0.5 与提供的版本 1.0.7 不符");
  update.signature = signer.signature_file(package);
  UpdaterEnv nowhere = env;  // a folder no one can write into, root included: a file stands there
  // The executable's parent path is the regular file written above, so there is no folder to write
  // into.
  nowhere.executable = (folder / "tarnoveli" / "tarnoveli").string();
  const platform::Status unwritable = install_update(update, nowhere);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.failure().message.rfind("无法安装更新：程序所在的文件夹不可写", 0), 0u)
      << unwritable.failure().message;
  // Both refusals came before /counted was ever requested.
  EXPECT_EQ(fetched, 0);

  update.url = https.url("/package");
  const platform::Status installed = install_update(update, env);
  ASSERT_TRUE(installed) << installed.failure().message;
  EXPECT_EQ(read_file(program), package);
  struct stat info {};
  ASSERT_EQ(stat(program.c_str(), &info), 0);
  // The replaced program keeps mode 0755.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// is_newer(a, b) is true only when a takes precedence over b. Numbers compare as numbers, and a
// release beats its prereleases. Numeric identifiers compare numerically and rank below
// alphanumeric ones. More identifiers win when the rest are equal, and build metadata after + is
// ignored.
TEST(SemVer, Precedence) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases{
      {"1.0.7", "1.0.6", true},           {"1.0.6", "1.0.6", false},
      {"1.0.6", "1.0.7", false},          {"1.1.0", "1.0.99", true},
      {"2.0.0", "1.99.99", true},         {"1.0.10", "1.0.9", true},
      {"1.0.6", "1.0.6-rc.1", true},      {"1.0.6-rc.1", "1.0.6", false},
      {"1.0.6-rc.2", "1.0.6-rc.1", true}, {"1.0.6-rc.10", "1.0.6-rc.9", true},
      {"1.0.6-rc", "1.0.6-1", true},      {"1.0.6-rc.1", "1.0.6-rc", true},
      {"1.0.6+b2", "1.0.6+b1", false},
  };
  for (const auto& [a, b, newer] : cases)
    EXPECT_EQ(platform::is_newer(*platform::parse_semver(a), *platform::parse_semver(b)), newer)
        << a << " vs " << b;
}

}  // namespace
}  // namespace tarnoveli::shell::update
