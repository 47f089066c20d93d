// download_ota_apk: fetches the mobile build's update package into the cache folder as
// tarnoveli-update.apk and answers its path. One download at a time; the package lands under its
// name only once it is complete, so a failed call leaves an earlier package as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "update/http_fetch.h"

namespace tarnoveli::shell::update {

inline constexpr std::size_t kMinApkBytes = 1'000'000;
inline constexpr const char* kApkFileName = "tarnoveli-update.apk";

struct DownloadEnv {
  std::function<std::optional<std::string>(const char*)> getenv;  // XDG_CACHE_HOME, HOME
  std::string identifier;                                         // the cache folder's name
  FetchLimits limits{kMaxPackageBytes};
  FetchTrust trust;
};

DownloadEnv process_download_env(std::string identifier);

// $XDG_CACHE_HOME when it is absolute, else ~/.cache, joined with the identifier.
Result<std::string> cache_folder(const DownloadEnv& env);

// The stored file's path, or the failed step's text ("download failed: ...", "read body: ...",
// "downloaded file looks too small to be an APK", "write apk: ...", "mkdir: ...", "cache dir:
// ...").
Result<std::string> download_ota_apk(const std::string& url, const DownloadEnv& env);

}  // namespace tarnoveli::shell::update
