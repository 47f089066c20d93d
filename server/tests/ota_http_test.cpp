// The update manifest against the real server: plain JSON without a token, the newest signed
// release from the folder the operator publishes into, and its packages byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "server_process.hpp"

using namespace tarnoveli::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders, then writes the text as given in binary mode, replacing an
// existing file.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// mkdtemp replaces the XXXXXX in place to make a new, unique folder. The destructor removes the
// folder and everything in it.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tarnoveli-ota-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};

}  // namespace

TEST(Ota, TheNewestSignedReleaseAsPlainJson) {
  Folder ota;
  // 1.0.10 must beat 1.0.7, so versions compare by number in each part; plain string order would
  // put "1.0.10" first.
  write(ota.path / "1.0.7/linux-x86_64/tarnoveli", "program 1.0.7");
  write(ota.path / "1.0.7/linux-x86_64/tarnoveli.minisig", "sig 1.0.7");
  write(ota.path / "1.0.10/linux-x86_64/tarnoveli", "program 1.0.10");
  // The trailing newline of this signature must reach the manifest unchanged, while the newline
  // after the notes text is trimmed.
  write(ota.path / "1.0.10/linux-x86_64/tarnoveli.minisig", "sig 1.0.10\n");
  write(ota.path / "1.0.10/android/tarnoveli.apk", "apk");
  write(ota.path / "1.0.10/android/tarnoveli.apk.minisig", "sig apk");
  write(ota.path / "1.0.10/notes.txt", "修复提醒\n");
  // Newer, but not published: no signature, a pre-release of an older one, not a version.
  write(ota.path / "1.1.0/linux-x86_64/tarnoveli", "unsigned");
  write(ota.path / "1.0.10-rc.1/linux-x86_64/tarnoveli", "rc");
  write(ota.path / "1.0.10-rc.1/linux-x86_64/tarnoveli.minisig", "rc sig");
  write(ota.path / "latest/linux-x86_64/tarnoveli", "x");
  write(ota.path / "latest/linux-x86_64/tarnoveli.minisig", "x");
  // A release is dated by its newest package.
  const auto published = [](std::chrono::sys_seconds when) {
    return std::chrono::file_clock::from_sys(when);
  };
  using std::chrono::days, std::chrono::hours, std::chrono::minutes, std::chrono::seconds;
  const std::chrono::sys_days march_first{std::chrono::year{2026} / 3 / 1};
  fs::last_write_time(ota.path / "1.0.10/linux-x86_64/tarnoveli", published(march_first));
  // The apk is dated three days, five hours, six minutes and seven seconds after the Linux
  // package. The later of the two times becomes pub_date in UTC.
  fs::last_write_time(ota.path / "1.0.10/android/tarnoveli.apk",
                      published(march_first + days{3} + hours{5} + minutes{6} + seconds{7}));

  ServerProcess server(
      {.args = {"--ota-dir=" + ota.path.string(), "--public-url=https://updates.example/"}});
  auto client = server.client();
  auto answer = client.Get("/api/v1/ota/latest?channel=stable", {{"Accept", "application/json"}});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  // rfind at position 0 is a prefix test, so a charset parameter after the media type is still
  // accepted.
  EXPECT_EQ(answer->get_header_value("Content-Type").rfind("application/json", 0), 0u);
  const json manifest = json::parse(answer->body);
  EXPECT_EQ(manifest["version"], "1.0.10");
  EXPECT_EQ(manifest["notes"], "修复提醒");
  EXPECT_EQ(manifest["pub_date"], "2026-03-04T05:06:07Z");
  EXPECT_FALSE(manifest.contains("code")) << "not an envelope";
  const std::string packages = "https://updates.example/api/v1/ota/packages/1.0.10";
  // Platforms are keyed by folder name. Each entry has a download URL built from the public URL,
  // and a signature that is the verbatim content of the .minisig file.
  EXPECT_EQ(
      manifest["platforms"],
      json({{"android", {{"url", packages + "/android/tarnoveli.apk"}, {"signature", "sig apk"}}},
            {"linux-x86_64",
             {{"url", packages + "/linux-x86_64/tarnoveli"}, {"signature", "sig 1.0.10\n"}}}}));

  // The packages it names, and nothing else of the folder.
  auto package = client.Get("/api/v1/ota/packages/1.0.10/linux-x86_64/tarnoveli");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->status, 200);
  EXPECT_EQ(package->body, "program 1.0.10");
  // Refused with 404: a package of the unsigned release, a signature file requested as a package,
  // a path below the notes file, and encoded ../ in either the file part or the version part.
  for (const char* path :
       {"/api/v1/ota/packages/1.1.0/linux-x86_64/tarnoveli",
        "/api/v1/ota/packages/1.0.10/linux-x86_64/tarnoveli.minisig",
        "/api/v1/ota/packages/1.0.10/notes.txt/x",
        "/api/v1/ota/packages/1.0.10/linux-x86_64/..%2F..%2F1.0.7%2Flinux-x86_64%2Ftarnoveli",
        "/api/v1/ota/packages/..%2F1.0.7/linux-x86_64/tarnoveli"}) {
    auto refused = client.Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
  }
}

// Without an --ota-dir, the endpoint still answers 200, with an empty JSON object.
TEST(Ota, NothingPublishedAnswersAnEmptyManifest) {
  ServerProcess server;
  auto answer = server.client().Get("/api/v1/ota/latest");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body), json::object());
}
