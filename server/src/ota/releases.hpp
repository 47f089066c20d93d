// The releases an operator publishes into the update folder, one folder per version:
//
//   <ota-dir>/<version>/notes.txt                        optional release notes
//   <ota-dir>/<version>/<platform>/<package>             e.g. 1.0.7/linux-x86_64/tarnoveli
//   <ota-dir>/<version>/<platform>/<package>.minisig     its minisign signature
//
// The newest version with at least one signed package is the one on offer.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/failure.hpp"

namespace tarnoveli::server::ota {

struct Package {
  std::string file;       // the package's file name
  std::string signature;  // the .minisig file's text
  std::filesystem::path path;
};

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;  // RFC 3339, from the newest package's modification time
  std::map<std::string, Package> platforms;
};

// Versions "MAJOR.MINOR.PATCH" with an optional "-pre-release", ordered as semantic versions; other
// folder names are no releases.
bool version_before(const std::string& a, const std::string& b);
bool is_version(const std::string& text);

std::optional<Release> newest_release(const std::filesystem::path& folder);

// The manifest as the shell's updater and the web UI read it; package addresses are `base_url`
// followed by "/<version>/<platform>/<file>". {} when nothing is published.
Json manifest(const std::optional<Release>& release, const std::string& base_url);

// One published package, found only through the release folders (never through the path alone).
std::optional<Package> find_package(const std::filesystem::path& folder, const std::string& version,
                                    const std::string& platform, const std::string& file);

}  // namespace tarnoveli::server::ota
