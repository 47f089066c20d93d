// The embedded web UI: every file of the built client, brotli-compressed, in a table generated at
// build time and looked up by a perfect hash, with the script hashes the page policy needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnoveli::shell::platform {

struct AssetEntry {
  std::string_view key;         // "/index.html", "/assets/index-<hash>.js"
  std::string_view compressed;  // brotli stream
  std::size_t size;             // bytes once decompressed
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct PageScripts {
  std::string_view page;                     // "/index.html"
  std::span<const std::string_view> hashes;  // inline-script sources of that page
};

struct WebAssetStore {
  std::uint64_t seed;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;              // indexed by the perfect hash
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'" per .js file
  std::span<const PageScripts> pages;

  // Exact key lookup; no search.
  const AssetEntry* find(std::string_view key) const;
};

// A served asset: the key that answered and its decompressed bytes.
struct ServedAsset {
  std::string_view key;
  std::string bytes;
};

// The request path P answers with P, P.html, P/index.html, then the start page, so every page
// path of the web UI's router gets the start page.
const AssetEntry* resolve_asset(const WebAssetStore& store, std::string_view path);

// Brotli-decodes one entry; nullopt when the stream is damaged or has the wrong length.
std::optional<std::string> decompress(const AssetEntry& entry);

// Content type by file name: text/html, text/javascript, text/css, image/png, ...
std::string_view content_type_for(std::string_view key);

bool is_html(std::string_view key);

}  // namespace tarnoveli::shell::platform
