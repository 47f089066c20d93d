// The shell's updater: reads the update manifest over https from the endpoint fixed at build time,
// offers only a version newer than its own, and installs a package only once its minisign signature
// verifies against the build-time public key, by renaming it over the running program.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/semver.h"
#include "update/http_fetch.h"

namespace tarnoveli::shell::update {

inline constexpr std::size_t kMaxManifestBytes = 1'000'000;

struct UpdaterEnv {
  std::string endpoint;
  platform::SemVer current;
  std::string public_key;  // the minisign key file's text
  std::string platform_key;
  std::string executable;  // the running program, replaced on install
  FetchTrust trust;
  std::function<void(std::function<void()>)> spawn;  // runs the network work off the loop
};

// This build's entry under the manifest's platforms, e.g. "linux-x86_64".
std::string this_platform_key();

struct OfferedUpdate {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// The manifest's offer for this platform when it is newer than `current`; nothing when not.
Result<std::optional<OfferedUpdate>> read_manifest(std::string_view body,
                                                   const platform::SemVer& current,
                                                   const std::string& platform_key);

// Why the updater will not connect to `address` (the manifest's endpoint or a package's address,
// named `what` for the family): it is not https, or the build has no update server (empty, or its
// stand-in under the reserved .example domain). Nothing when it may.
std::optional<std::string> address_refusal(const std::string& address, std::string_view what);

// Whether the signed trusted comment ("version:<v> platform:<key>", minisign's own fields beside
// them) names the offered version, newer than the running one, for this platform: the signature
// binds the version, so an older signed package cannot be offered as newer.
platform::Status signed_release_matches(std::string_view comment, const OfferedUpdate& update,
                                        const UpdaterEnv& env);

// Checks the signature's release, stages the package beside the executable (an unwritable folder
// fails here, before the download), checks the bytes as they are written and renames the file over
// the executable; on any failure the executable is left as it was.
platform::Status install_update(const OfferedUpdate& update, const UpdaterEnv& env);

// Commands "check" (null or {version, notes, date}) and "download_and_install" (of
// the last update the check offered).
platform::Plugin updater_plugin(UpdaterEnv env);

}  // namespace tarnoveli::shell::update
