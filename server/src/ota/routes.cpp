/*
 * Registers the public update routes: a JSON manifest of the newest release and downloads of the
 * packages it lists. Both handlers re-read the update folder on every request, so a newly
 * published folder is served without a restart. Package addresses in the manifest are built by
 * packages_base, and the download route resolves them through find_package. Both replies are
 * marked no-store.
 */
#include "ota/routes.hpp"

#include "http/envelope.hpp"
#include "http/file_stream.hpp"
#include "ota/releases.hpp"

namespace tarnoveli::server::ota {

namespace {

// Where clients fetch packages: the configured public address, else this server as the request
// reached it.
std::string packages_base(const Config& config, const http::Request& request) {
  std::string base = config.public_url;
  // Without a configured public address the scheme follows whether a TLS certificate and key are
  // both set, and the host comes from the request's Host header.
  if (base.empty()) {
    const bool tls = !config.tls_cert.empty() && !config.tls_key.empty();
    base = std::string(tls ? "https" : "http") + "://" + request.header("Host");
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(http::Router::prefix) + "/ota/packages";
}

// Sends raw text instead of the usual envelope, marked no-store so updaters never read a cached
// manifest.
http::Reply plain(std::string text, std::string content_type) {
  http::Reply reply;
  reply.body = http::TextBody{std::move(text), std::move(content_type)};
  reply.headers.push_back({"Cache-Control", "no-store"});
  return reply;
}

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  const Config& config = context.config;
  // Only one channel is published; ?channel=stable is accepted and any other answers the same.
  router.add(http::Method::get, "/ota/latest", [&config](const http::Request& request) {
    // An unset update folder counts as nothing published, which makes the manifest an empty
    // object.
    const auto release = config.ota_dir.empty() ? std::nullopt : newest_release(config.ota_dir);
    return plain(http::to_text(manifest(release, packages_base(config, request))),
                 "application/json");
  });

  router.add(http::Method::get, "/ota/packages/{version}/{platform}/{file}",
             [&config](const http::Request& request) {
               const auto package =
                   config.ota_dir.empty()
                       ? std::nullopt
                       : find_package(config.ota_dir, request.param("version"),
                                      request.param("platform"), request.param("file"));
               // A package whose file can no longer be opened is answered with the same not-found
               // failure as an unknown package.
               auto file = package ? http::file_stream(package->path, "application/octet-stream")
                                   : std::nullopt;
               if (!file) return http::fail(Failure{FailureKind::not_found, "没有这个更新包"});
               file->headers.push_back({"Cache-Control", "no-store"});
               return *file;
             });
}

}  // namespace tarnoveli::server::ota
