/*
 * Finds the per-user cache folder from the environment and streams a download into a staged file
 * there. The file is committed under the fixed name only after the whole body arrived and passed a
 * size floor. All environment reads go through DownloadEnv::getenv, which process_download_env
 * fills from the real process environment.
 */
#include "update/ota_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "update/file_replace.h"

namespace tarnoveli::shell::update {

DownloadEnv process_download_env(std::string identifier) {
  return {[](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
          },
          std::move(identifier),
          {kMaxPackageBytes},
          {}};
}

Result<std::string> cache_folder(const DownloadEnv& env) {
  namespace fs = std::filesystem;
  fs::path base;
  // A relative XDG_CACHE_HOME is skipped, not an error: with it relative and HOME=/home/a,
  // identifier "app" gives /home/a/.cache/app.
  if (const auto xdg = env.getenv("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (const auto home = env.getenv("HOME"); home && fs::path(*home).is_absolute()) {
    base = fs::path(*home) / ".cache";
  } else {
    return Failure::unavailable(
        "cache dir: neither XDG_CACHE_HOME nor HOME names an absolute folder");
  }
  return (base / env.identifier).string();
}

Result<std::string> download_ota_apk(const std::string& url, const DownloadEnv& env) {
  // Two calls at once would race for the one file name.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);

  const auto folder = cache_folder(env);
  if (!folder) return folder.failure();
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return Failure::unavailable("mkdir: " + ec.message());
  const std::string target = (std::filesystem::path(*folder) / kApkFileName).string();

  auto staged = StagedFile::create(target);
  if (!staged) return staged.failure().within("write apk: ");
  std::size_t received = 0;
  std::string write_error;
  const platform::Status fetched =
      http_get(url, env.limits, env.trust, [&](std::string_view piece) {
        received += piece.size();
        if (platform::Status written = staged->write(piece); !written) {
          write_error = written.failure().message;
          return false;
        }
        return true;
      });
  // Checked first because returning false from the callback also makes the fetch fail, and the
  // write's text is the real cause.
  if (!write_error.empty()) return Failure::unavailable("write apk: " + write_error);
  // Any bytes received mean the connection worked and the body broke off.
  if (!fetched) return fetched.failure().within(received ? "read body: " : "download failed: ");
  // Checked before commit, so a body under 1,000,000 bytes never replaces an earlier package.
  if (received < kMinApkBytes)
    return Failure::invalid("downloaded file looks too small to be an APK");
  if (platform::Status committed = staged->commit(0644); !committed)
    return committed.failure().within("write apk: ");
  return target;
}

}  // namespace tarnoveli::shell::update
