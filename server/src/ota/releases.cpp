/*
 * Finds published update releases on disk and describes them. Folder names are parsed as
 * MAJOR.MINOR.PATCH with an optional pre-release part and ordered by semantic-version rules.
 * newest_release sorts the version folders and returns the newest one that holds at least one
 * signed package. read_release collects the packages, signatures, date and notes of one folder.
 * manifest turns a Release into the JSON served to updaters, and find_package finds a download
 * only by re-reading its release folder.
 */
#include "ota/releases.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/text.hpp"

namespace tarnoveli::server::ota {

namespace fs = std::filesystem;

namespace {

struct Parsed {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
};

// A version number has no leading zero.
bool number(std::string_view text, std::uint64_t* out) {
  // Rejects "07" but still accepts a single "0".
  if (text.size() > 1 && text[0] == '0') return false;
  const std::optional<long long> value = read_whole_number(text);
  if (value) *out = static_cast<std::uint64_t>(*value);
  return value.has_value();
}

std::optional<Parsed> parse(std::string_view text) {
  Parsed v;
  // Only the first '-' separates the pre-release, so "1.2.3-rc-1" gives the pre-release "rc-1".
  // Its characters must be letters, digits, '.' or '-', and it may not be empty.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    for (char c : v.pre) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
        return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  // Both dots must be present: "1.2" fails here, and "1.0.7" gives major "1", minor "0" and patch
  // "7".
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!number(text.substr(0, d1), &v.major) ||
      !number(text.substr(d1 + 1, d2 - d1 - 1), &v.minor) || !number(text.substr(d2 + 1), &v.patch))
    return std::nullopt;
  return v;
}

// Dot-separated identifiers: numbers by value and below words, a shorter list first.
bool pre_before(const std::string& a, const std::string& b) {
  std::stringstream as(a), bs(b);
  std::string x, y;
  while (true) {
    const bool more_a = static_cast<bool>(std::getline(as, x, '.'));
    const bool more_b = static_cast<bool>(std::getline(bs, y, '.'));
    // When one list runs out first, the shorter list is earlier only if the other still has parts,
    // so "rc" comes before "rc.1" and equal lists are never "before" each other.
    if (!more_a || !more_b) return !more_a && more_b;
    std::uint64_t nx = 0, ny = 0;
    const bool x_num = number(x, &nx), y_num = number(y, &ny);
    // Numeric parts compare by value, so "rc.2" comes before "rc.10". A numeric part comes before
    // a word, so "1" comes before "alpha", and words compare as plain strings.
    if (x_num && y_num && nx != ny) return nx < ny;
    if (x_num != y_num) return x_num;
    if (!x_num && x != y) return x < y;
  }
}

// Reads the file as raw bytes.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Converts the file clock to system time and prints UTC to whole seconds.
std::string rfc3339(fs::file_time_type when) {
  const auto system = std::chrono::file_clock::to_sys(when);
  const std::time_t t = std::chrono::system_clock::to_time_t(system);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A release folder's signed packages: every file with a .minisig beside it.
std::optional<Release> read_release(const fs::path& folder, const std::string& version) {
  Release release{version, {}, {}, {}};
  std::error_code ec;
  // Not `{}`: that is the file clock's epoch, a date in 2174, later than any package.
  fs::file_time_type newest = fs::file_time_type::min();
  for (const auto& platform : fs::directory_iterator(folder, ec)) {
    // Each subfolder is a platform; loose files at the version level are ignored apart from
    // notes.txt.
    if (!platform.is_directory()) continue;
    for (const auto& entry : fs::directory_iterator(platform.path(), ec)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || path.extension() == ".minisig") continue;
      const fs::path signature = path.string() + ".minisig";
      // A package without its .minisig beside it is left out entirely, so an unsigned upload is
      // never offered.
      if (!fs::is_regular_file(signature)) continue;
      release.platforms[platform.path().filename().string()] =
          Package{path.filename().string(), read_text(signature), path};
      newest = std::max(newest, entry.last_write_time(ec));
    }
  }
  // A folder with no signed package is not a release, which lets newest_release fall back to an
  // older version.
  if (release.platforms.empty()) return std::nullopt;
  release.pub_date = rfc3339(newest);
  if (fs::is_regular_file(folder / "notes.txt")) release.notes = read_text(folder / "notes.txt");
  // Trailing newlines are stripped so the notes end cleanly in the JSON manifest.
  while (!release.notes.empty() && (release.notes.back() == '\n' || release.notes.back() == '\r'))
    release.notes.pop_back();
  return release;
}

}  // namespace

bool is_version(const std::string& text) { return parse(text).has_value(); }

bool version_before(const std::string& a, const std::string& b) {
  const auto x = parse(a), y = parse(b);
  // An unparsable version is never before anything; callers pass only names that passed
  // is_version.
  if (!x || !y) return false;
  const auto xs = std::tie(x->major, x->minor, x->patch),
             ys = std::tie(y->major, y->minor, y->patch);
  if (xs != ys) return xs < ys;
  // When the numbers are equal, a pre-release comes before its release, so "1.0.0-rc.1" comes
  // before "1.0.0".
  if (x->pre.empty() || y->pre.empty()) return !x->pre.empty() && y->pre.empty();
  return pre_before(x->pre, y->pre);
}

std::optional<Release> newest_release(const fs::path& folder) {
  std::vector<std::string> versions;
  std::error_code ec;
  // The error code keeps a missing or unreadable folder from throwing; it then simply yields no
  // versions and so no release.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && is_version(name)) versions.push_back(name);
  }
  std::sort(versions.begin(), versions.end(), version_before);
  // Walks from the newest version down and returns the first folder that actually holds a signed
  // package.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (auto release = read_release(folder / *it, *it)) return release;
  }
  return std::nullopt;
}

Json manifest(const std::optional<Release>& release, const std::string& base_url) {
  // With nothing published the manifest is an empty object, as the header promises.
  if (!release) return Json::object();
  Json platforms = Json::object();
  for (const auto& [name, package] : release->platforms) {
    platforms[name] = {{"url", base_url + "/" + release->version + "/" + name + "/" + package.file},
                       {"signature", package.signature}};
  }
  return {{"version", release->version},
          {"notes", release->notes},
          {"pub_date", release->pub_date},
          {"platforms", platforms}};
}

std::optional<Package> find_package(const fs::path& folder, const std::string& version,
                                    const std::string& platform, const std::string& file) {
  // Validating the version first means the request's version text only ever names a folder that
  // looks like a release.
  if (!is_version(version)) return std::nullopt;
  const auto release = read_release(folder / version, version);
  if (!release) return std::nullopt;
  const auto it = release->platforms.find(platform);
  // The file name must equal the one signed package recorded for that platform, so any other file
  // in the folder cannot be fetched.
  if (it == release->platforms.end() || it->second.file != file) return std::nullopt;
  return it->second;
}

}  // namespace tarnoveli::server::ota
