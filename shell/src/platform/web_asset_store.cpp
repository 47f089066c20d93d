/*
 * Finds, picks and unpacks the embedded web UI's files. find sends a key through the perfect hash
 * to exactly one slot and accepts it only if the stored key matches. resolve_asset tries the
 * router's fallback names through find. decompress turns the chosen entry into its bytes.
 * content_type_for and is_html classify an entry by the extension after its last slash.
 */
#include "platform/web_asset_store.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "platform/asset_hash.h"

namespace tarnoveli::shell::platform {

const AssetEntry* WebAssetStore::find(std::string_view key) const {
  // Empty tables give no result here, which also keeps the two modulo steps below from dividing by
  // zero.
  if (entries.empty() || displacements.empty()) return nullptr;
  const KeyHash h = hash_key(key, seed);
  const Displacement& d = displacements[h.bucket_hash % displacements.size()];
  const AssetEntry& entry = entries[displace(h.f1, h.f2, d.d1, d.d2) % entries.size()];
  // A perfect hash sends every string, known or not, to some slot, so only this exact comparison
  // tells a hit from a stranger.
  return entry.key == key ? &entry : nullptr;
}

const AssetEntry* resolve_asset(const WebAssetStore& store, std::string_view path) {
  std::string p(path);
  // "settings" becomes "/settings" and is tried as "/settings", "/settings.html",
  // "/settings/index.html", then "/index.html"; "/" is tried as "/", "/.html", then "/index.html"
  // twice.
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (const AssetEntry* e = store.find(p)) return e;
  if (const AssetEntry* e = store.find(p + ".html")) return e;
  std::string dir = p;
  if (dir.back() != '/') dir += '/';
  if (const AssetEntry* e = store.find(dir + "index.html")) return e;
  return store.find("/index.html");
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(entry.compressed.data());
  // The buffer is exactly entry.size, so a stream decoding to more fails inside the decoder, and
  // one decoding to less is caught by the length check.
  if (BrotliDecoderDecompress(entry.compressed.size(), in, &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.size) {
    return std::nullopt;
  }
  return out;
}

namespace {
std::string_view extension_of(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/app" has no extension, while
  // "/a/b.min.js" gives ".js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot);
}
}  // namespace

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  const std::string_view ext = extension_of(key);
  // The match is exact and case-sensitive, so ".JS" or a name with no extension falls through to
  // the generic binary type.
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

bool is_html(std::string_view key) { return extension_of(key) == ".html"; }

}  // namespace tarnoveli::shell::platform
