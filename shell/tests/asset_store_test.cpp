/*
 * Checks the embedded web asset stores against the built files on disk: each file, looked up by
 * its path through resolve_asset, must decompress to the same bytes, each script's SHA-256 must be
 * among the store's script hashes, and the counts must match. Further tests fix the order of
 * lookup fallbacks, the content type by extension, the content security policy built from the app
 * context, and the refusal of damaged compressed data.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/build_context.h"
#include "platform/app_context.h"
#include "platform/embedded.h"

namespace tarnoveli::shell::fixture {
const platform::WebAssetStore& web_assets();
}

namespace tarnoveli::shell::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Formats a digest as a content security policy source: SHA-256 in padded standard Base64, quoted
// as 'sha256-...'. The 32-byte digest gives 44 characters, plus 9 for the prefix and quotes, which
// makes the 53 checked below.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Every file of the folder, served through the real lookup, decompresses to its exact bytes, and
// every script's digest is among the stored hashes.
void expect_store_matches_folder(const WebAssetStore& store, const fs::path& dist) {
  ASSERT_TRUE(fs::is_directory(dist)) << dist;
  std::size_t files = 0;
  std::size_t scripts = 0;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // Keys use forward slashes and a leading slash, e.g. assets/x.js under the folder becomes
    // /assets/x.js.
    const std::string key = "/" + fs::relative(item.path(), dist).generic_string();
    const AssetEntry* entry = resolve_asset(store, key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->key, key);
    const auto bytes = decompress(*entry);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_file(item.path())) << key;
    if (key.size() > 3 && key.ends_with(".js")) {
      ++scripts;
      const std::string hash = sha256_source(*bytes);
      EXPECT_EQ(hash.size(), 53u);
      EXPECT_NE(std::find(store.script_hashes.begin(), store.script_hashes.end(), hash),
                store.script_hashes.end())
          << key;
    }
  }
  // Matching counts, with every file found, leave no room for entries or hashes that the folder
  // does not account for.
  EXPECT_EQ(store.entries.size(), files);
  EXPECT_EQ(store.script_hashes.size(), scripts);
}

TEST(WebAssets, EveryBuiltFileIsServedByteIdentical) {
  ASSERT_GE(sodium_init(), 0);
  expect_store_matches_folder(generated::web_assets(), TARNOVELI_CLIENT_DIST);
  expect_store_matches_folder(fixture::web_assets(), TARNOVELI_FIXTURE_DIST);
}

TEST(WebAssets, LookupFallsBackToHtmlThenIndexThenStartPage) {
  const WebAssetStore& store = fixture::web_assets();
  struct Case {
    const char* path;
    const char* served;
  };
  // Per the test name, lookup tries the exact key, then the key plus .html, then index.html under
  // it, and otherwise gives /index.html. Matching is case sensitive, and a script name without .js
  // is not completed.
  const std::vector<Case> cases{
      {"/about.html", "/about.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/docs.css", "/docs.css"},
      {"/", "/index.html"},
      {"/schedule", "/index.html"},
      {"/assets/chunk-7.js", "/assets/chunk-7.js"},
      {"/assets/chunk-7", "/index.html"},
      {"/ABOUT", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/", "/index.html"},
      {"/assets/chunk-151.js", "/index.html"},
  };
  for (const Case& c : cases) {
    const AssetEntry* entry = resolve_asset(store, c.path);
    ASSERT_NE(entry, nullptr) << c.path;
    EXPECT_EQ(entry->key, c.served) << c.path;
  }
  // find does no fallback: an unknown or empty key gives nullptr.
  EXPECT_EQ(store.find("/nothing"), nullptr);
  EXPECT_EQ(store.find(""), nullptr);
}

TEST(WebAssets, ContentTypesFollowTheFile) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {"/index.html", "text/html"},
      {"/assets/index-a1.js", "text/javascript"},
      {"/assets/index-a1.css", "text/css"},
      {"/app-icon.png", "image/png"},
      {"/assets.d/README", "application/octet-stream"},
  };
  // Only the extension counts; a name without one, even in a folder whose name has a dot, gets
  // application/octet-stream.
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(WebAssets, PolicyHeaderIsTheBasePolicyPlusEveryScriptHash) {
  const AppContext context = shell::build_app_context(generated::web_assets()).value();
  const std::string policy = content_security_policy(context);
  const std::string base =
      "default-src 'self'; connect-src 'self' http: https: ws: wss:; img-src 'self' data:; "
      "style-src 'self' 'unsafe-inline'";
  // The policy begins with this base, and its script-src part lists every script hash of the store
  // and of each injected script.
  EXPECT_EQ(policy.substr(0, base.size()), base);
  EXPECT_NE(policy.find("; script-src 'self' "), std::string::npos);
  ASSERT_FALSE(generated::web_assets().script_hashes.empty());
  for (std::string_view hash : generated::web_assets().script_hashes) {
    EXPECT_NE(policy.find(hash), std::string::npos) << hash;
  }
  ASSERT_EQ(context.scripts.size(), 6u);
  for (const InjectedScript& script : context.scripts) {
    EXPECT_NE(policy.find(script.hash), std::string::npos);
    EXPECT_EQ(script.hash, sha256_source(std::string(script.source)));
  }
  // The start page carries no inline script.
  ASSERT_EQ(generated::web_assets().pages.size(), 1u);
  EXPECT_EQ(generated::web_assets().pages[0].page, "/index.html");
  EXPECT_TRUE(generated::web_assets().pages[0].hashes.empty());
}

TEST(WebAssets, DamagedStreamIsNotServed) {
  const AssetEntry* entry = generated::web_assets().find("/index.html");
  ASSERT_NE(entry, nullptr);
  // Half of the stream, and the whole stream with a declared size one too large, must both be
  // refused.
  const std::string truncated(entry->compressed.substr(0, entry->compressed.size() / 2));
  EXPECT_FALSE(decompress({entry->key, truncated, entry->size}));
  EXPECT_FALSE(decompress({entry->key, entry->compressed, entry->size + 1}));
}

}  // namespace
}  // namespace tarnoveli::shell::platform
