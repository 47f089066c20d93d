/*
 * Drives download_ota_apk and cache_folder against a loopback HTTPS package server. PackageServer
 * registers its routes, starts the server and hands out a DownloadEnv whose cache root lies in the
 * server's temporary folder and which trusts only the server's own certificate. The first test
 * stores one good package, then runs failing answers under tightened limits. After each failure it
 * checks that the stored package and the single cache file are unchanged. It then checks that a
 * redirect and a package exactly at the size cap replace the stored one. The other tests cover
 * refused addresses and how the cache folder is chosen from the environment.
 */
#include "update/ota_download.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/loopback_https.h"

namespace tarnoveli::shell::update {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A package server: /size/<n> answers n bytes of one letter, /moved redirects to /size/1000000,
// /missing is 404, /stall sends half a package and then nothing until the test ends.
class PackageServer {
 public:
  // Routes are registered before start(), which LoopbackHttps requires.
  PackageServer() {
    auto& s = https_.server();
    s.Get(R"(/size/(\d+)/(\w))", [](const httplib::Request& req, httplib::Response& res) {
      // Builds the body from the two captures: /size/1000000/a answers 1,000,000 bytes of 'a'.
      res.set_content(std::string(std::stoul(req.matches[1]), req.matches[2].str()[0]),
                      "application/vnd.android.package-archive");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/size/1000000/r");
    });
    s.Get("/moved-to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:9/size/1000000/r");
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // The declared length is kMinApkBytes, but the provider sends only 1000 bytes on its first
      // call and then blocks, so the client sees a body that stops arriving.
      res.set_content_provider(kMinApkBytes, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0)
                                   return sink.write(std::string(1000, 's').data(), 1000);
                                 // Later calls wait for release_, which the destructor sets;
                                 // returning false then ends the provider.
                                 std::unique_lock lock(mutex_);
                                 released_.wait(lock, [this] { return release_; });
                                 return false;
                               });
    });
    https_.start();
    // Only XDG_CACHE_HOME is answered, and it points into the server's temporary folder; every
    // other variable, HOME included, reads as unset.
    env_.getenv = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "XDG_CACHE_HOME") return (https_.folder().path() / "cache").string();
      return std::nullopt;
    };
    env_.identifier = "cn.tarnoveli.test";
    env_.trust.ca_file = https_.ca_file();
  }
  // Releases any provider still blocked in /stall before the server is stopped, so stopping and
  // joining the server thread does not wait on that handler.
  ~PackageServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    https_.stop();
  }

  DownloadEnv& env() { return env_; }
  std::string url(const std::string& path) const { return https_.url(path); }
  // The path a download is expected to store to: the cache root, then the identifier, then
  // kApkFileName.
  std::filesystem::path stored() const {
    return https_.folder().path() / "cache" / "cn.tarnoveli.test" / kApkFileName;
  }
  // Counts regular files only, so the tests can tell that a failed download left no partial file
  // beside the stored one.
  std::size_t files_in_cache() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(https_.folder().path() / "cache" /
                                                                 "cn.tarnoveli.test"))
      n += entry.is_regular_file();
    return n;
  }

 private:
  testing::LoopbackHttps https_;
  DownloadEnv env_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST(DownloadOtaApk, StoresOnlyWholePackagesAndKeepsTheOldOneOnEveryFailure) {
  PackageServer server;
  // The first good package.
  const auto first = download_ota_apk(server.url("/size/1000000/a"), server.env());
  ASSERT_TRUE(first) << first.failure().message;
  EXPECT_EQ(*first, server.stored().string());
  EXPECT_EQ(read_file(server.stored()), std::string(1'000'000, 'a'));

  struct Case {
    std::string path;
    std::string rejection_start;
    platform::FailureKind kind;  // kept under the download's own words
  };
  // With a cap of 1,500,000 bytes, /size/1500001 is one byte over and must fail, while
  // /size/1500000 further down must pass.
  server.env().limits.max_bytes = 1'500'000;
  // One second without data ends the /stall download.
  server.env().limits.stall_timeout_s = 1;
  const std::vector<Case> failures{
      {"/missing", "download failed: HTTP 404 for " + server.url("/missing"),
       platform::FailureKind::unavailable},
      {"/size/999999/b", "downloaded file looks too small to be an APK",
       platform::FailureKind::invalid_input},
      {"/size/1500001/c", "download failed: the answer is larger than 1500000 bytes",
       platform::FailureKind::invalid_input},
      {"/moved-to-http", "download failed: ", platform::FailureKind::unavailable},
      {"/stall", "read body: ", platform::FailureKind::unavailable},
  };
  for (const Case& c : failures) {
    const auto result = download_ota_apk(server.url(c.path), server.env());
    ASSERT_FALSE(result) << c.path;
    // rfind at position 0 is a starts-with check, since messages may carry more detail after the
    // prefix.
    EXPECT_EQ(result.failure().message.rfind(c.rejection_start, 0), 0u)
        << c.path << ": " << result.failure().message;
    EXPECT_EQ(result.failure().kind, c.kind) << c.path;
    EXPECT_EQ(read_file(server.stored()), std::string(1'000'000, 'a')) << c.path;
    EXPECT_EQ(server.files_in_cache(), 1u) << c.path << ": no partial file is left";
  }
  // The one-second stall ceiling is for the stalling answer only: a sanitized build on a busy
  // machine can pause a whole second in the middle of a good package.
  server.env().limits.stall_timeout_s = FetchLimits{}.stall_timeout_s;

  // A redirect is followed, and the next good package replaces the first.
  const auto moved = download_ota_apk(server.url("/moved"), server.env());
  ASSERT_TRUE(moved) << moved.failure().message;
  EXPECT_EQ(read_file(server.stored()), std::string(1'000'000, 'r'));
  const auto within_cap = download_ota_apk(server.url("/size/1500000/d"), server.env());
  ASSERT_TRUE(within_cap) << within_cap.failure().message;
  EXPECT_EQ(read_file(server.stored()), std::string(1'500'000, 'd'));
}

// Each address is refused with a download failed message, yet the cache folder exists afterwards
// and no package is stored.
TEST(DownloadOtaApk, RefusesPlainHttpAndBadAddressesAfterMakingTheFolder) {
  PackageServer server;
  for (const char* url : {"", "http://127.0.0.1:9/p.apk", "file:///etc/passwd", "not a url"}) {
    const auto result = download_ota_apk(url, server.env());
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.failure().message.rfind("download failed: ", 0), 0u)
        << url << ": " << result.failure().message;
  }
  EXPECT_TRUE(std::filesystem::is_directory(server.stored().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(server.stored()));
}

// A relative or empty XDG_CACHE_HOME falls back to HOME plus .cache; with no HOME, or a relative
// one, the lookup fails.
TEST(DownloadOtaApk, TheCacheFolderComesFromTheXdgVariableOrHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;  // empty: a failure
  };
  const std::vector<Case> cases{
      {"/x/cache", "/home/u", "/x/cache/id"},
      {"relative/cache", "/home/u", "/home/u/.cache/id"},
      {std::nullopt, "/home/u", "/home/u/.cache/id"},
      {"", "/home/u", "/home/u/.cache/id"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "relative", ""},
  };
  for (const Case& c : cases) {
    // The lambda answers c.xdg for XDG_CACHE_HOME and c.home for any other name; the identifier is
    // id, so every expected folder ends in /id.
    DownloadEnv env{
        [&](const char* name) { return std::string(name) == "XDG_CACHE_HOME" ? c.xdg : c.home; },
        "id",
        {},
        {}};
    const auto folder = cache_folder(env);
    if (c.expected.empty()) {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.failure().message.rfind("cache dir: ", 0), 0u);
    } else {
      ASSERT_TRUE(folder);
      EXPECT_EQ(*folder, c.expected);
    }
  }
}

}  // namespace
}  // namespace tarnoveli::shell::update
