// Build-time embedder: turns the built web UI folder (and a few named files) into one C++ source
// holding brotli-compressed assets, a perfect-hash table over their keys and the SHA-256 script
// hashes of the page policy. Usage:
//   embed_assets --dist DIR --out FILE.cpp [--namespace NAME] [--file NAME=PATH]...
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/asset_hash.h"

namespace fs = std::filesystem;
using tarnoveli::shell::platform::displace;
using tarnoveli::shell::platform::hash_key;

namespace {

struct Asset {
  std::string key;
  std::string bytes;
  std::string compressed;
};

struct NamedFile {
  std::string name;
  std::string bytes;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_source_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> slot_to_asset;
};

// Hash-and-displace: fill the largest buckets first, trying displacement pairs until every key of a
// bucket lands on a free slot; a new seed when a bucket cannot be placed.
PerfectHash build_perfect_hash(const std::vector<Asset>& assets) {
  const std::size_t n = assets.size();
  PerfectHash phf;
  if (n == 0) return phf;
  const std::size_t bucket_count = (n + 4) / 5;
  for (std::uint64_t seed = 1;; ++seed) {
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    std::vector<tarnoveli::shell::platform::KeyHash> hashes;
    for (std::size_t i = 0; i < n; ++i) {
      hashes.push_back(hash_key(assets[i].key, seed));
      buckets[hashes.back().bucket_hash % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return buckets[a].size() > buckets[b].size();
    });
    std::vector<std::optional<std::size_t>> slots(n);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> disps(bucket_count, {0, 0});
    bool placed_all = true;
    for (std::size_t b : order) {
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::size_t> taken;
          bool ok = true;
          for (std::size_t i : buckets[b]) {
            const std::size_t slot = displace(hashes[i].f1, hashes[i].f2, d1, d2) % n;
            if (slots[slot] || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
              ok = false;
              break;
            }
            taken.push_back(slot);
          }
          if (!ok) continue;
          for (std::size_t k = 0; k < taken.size(); ++k) slots[taken[k]] = buckets[b][k];
          disps[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (!placed_all) continue;
    phf.seed = seed;
    phf.displacements = disps;
    for (auto& s : slots) phf.slot_to_asset.push_back(*s);
    return phf;
  }
}

void write_literal(std::ostream& out, const std::string& bytes) {
  // Hex escapes in a string literal compile far faster than an initializer list of numbers.
  static const char* digits = "0123456789abcdef";
  out << '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    out << "\\x" << digits[c >> 4] << digits[c & 15];
    if (++col == 40) {
      out << "\"\n    \"";
      col = 0;
    }
  }
  out << '"';
}

int usage() {
  std::cerr
      << "usage: embed_assets --dist DIR --out FILE.cpp [--namespace NAME] [--file NAME=PATH]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  std::optional<fs::path> dist, out_path;
  std::string space = "tarnoveli::shell::generated";
  std::vector<std::pair<std::string, fs::path>> named;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--dist") {
      dist = argv[++i];
    } else if (arg == "--out") {
      out_path = argv[++i];
    } else if (arg == "--namespace") {
      space = argv[++i];
    } else if (arg == "--file") {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos) return usage();
      named.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
    } else {
      return usage();
    }
  }
  if (!dist || !out_path) return usage();
  if (!fs::is_directory(*dist)) {
    std::cerr << "embed_assets: " << dist->string()
              << " is not a folder (build the web UI first)\n";
    return 1;
  }

  std::vector<Asset> assets;
  for (const auto& item : fs::recursive_directory_iterator(*dist)) {
    if (!item.is_regular_file()) continue;
    auto bytes = read_file(item.path());
    if (!bytes) {
      std::cerr << "embed_assets: cannot read " << item.path() << "\n";
      return 1;
    }
    const std::string key = "/" + fs::relative(item.path(), *dist).generic_string();
    assets.push_back({key, *bytes, brotli(*bytes)});
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::vector<NamedFile> files;
  for (const auto& [name, path] : named) {
    auto bytes = read_file(path);
    if (!bytes) {
      std::cerr << "embed_assets: cannot read " << path << "\n";
      return 1;
    }
    files.push_back({name, *bytes});
  }

  const PerfectHash phf = build_perfect_hash(assets);

  std::ostringstream src;
  src << "// Generated by embed_assets from the built web UI; do not edit.\n"
         "#include <array>\n#include <string_view>\n\n#include \"platform/embedded.h\"\n\n"
         "namespace "
      << space
      << " {\nnamespace {\nusing namespace tarnoveli::shell;\nusing namespace "
         "std::string_view_literals;\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    src << "constexpr std::string_view kAsset" << i << " = ";
    write_literal(src, assets[i].compressed);
    src << "sv;\n";
  }
  src << "\nconstexpr std::array<platform::AssetEntry, " << assets.size() << "> kEntries{{\n";
  for (std::size_t slot : phf.slot_to_asset) {
    src << "    {";
    write_literal(src, assets[slot].key);
    src << "sv, kAsset" << slot << ", " << assets[slot].bytes.size() << "},\n";
  }
  src << "}};\n\nconstexpr std::array<platform::Displacement, " << phf.displacements.size()
      << "> kDisplacements{{\n";
  for (const auto& [d1, d2] : phf.displacements) src << "    {" << d1 << "u, " << d2 << "u},\n";
  std::vector<std::string> hashes;
  for (const Asset& a : assets) {
    if (ends_with(a.key, ".js")) hashes.push_back(script_source_hash(a.bytes));
  }
  src << "}};\n\nconstexpr std::array<std::string_view, " << hashes.size() << "> kScriptHashes{{\n";
  for (const auto& h : hashes) src << "    \"" << h << "\"sv,\n";
  // The start page carries no inline script, so its list is empty.
  src << "}};\n\nconstexpr std::array<platform::PageScripts, 1> kPages{{{\"/index.html\"sv, "
         "{}}}};\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    src << "constexpr std::string_view kFile" << i << " = ";
    write_literal(src, files[i].bytes);
    src << "sv;\n";
  }
  src << "\nconstexpr std::array<platform::EmbeddedFile, " << files.size() << "> kFiles{{\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    src << "    {";
    write_literal(src, files[i].name);
    src << "sv, kFile" << i << ", \"" << script_source_hash(files[i].bytes) << "\"sv},\n";
  }
  src << "}};\n\nconstexpr platform::WebAssetStore kStore{" << phf.seed
      << "ULL, kDisplacements, kEntries, kScriptHashes, kPages};\n}  // namespace\n\n"
         "const platform::WebAssetStore& web_assets() { return kStore; }\n\n"
         "std::span<const platform::EmbeddedFile> embedded_files() { return kFiles; }\n\n"
         "const platform::EmbeddedFile* embedded_file(std::string_view name) {\n"
         "  for (const auto& f : kFiles) {\n    if (f.name == name) return &f;\n  }\n  return "
         "nullptr;\n}\n\n"
         "}  // namespace "
      << space << "\n";

  // Write only on change so that an unchanged web UI does not recompile the shell.
  const std::string text = src.str();
  if (auto old = read_file(*out_path); old && *old == text) return 0;
  std::ofstream out(*out_path, std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
