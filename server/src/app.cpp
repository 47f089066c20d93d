/*
 * Builds the server in a fixed order: libsodium started, time zone chosen, data folder created,
 * database pool opened and migrated with each area's kept queries prepared on every connection,
 * catalogue loaded, mailer made, then the shared context built and every area's routes put on one
 * router that the HTTP server takes over. Any failing step returns its failure, and the half-built
 * App is destroyed with the unique_ptr. run and stop only forward to the server.
 */
#include "app.hpp"

#include <algorithm>
#include <filesystem>

#include "ai/routes.hpp"
#include "auth/auth_store.hpp"
#include "auth/routes.hpp"
#include "catalogue/routes.hpp"
#include "devices/routes.hpp"
#include "export/routes.hpp"
#include "http/server.hpp"
#include "market/routes.hpp"
#include "notifications/routes.hpp"
#include "ota/routes.hpp"
#include "parent_pin/routes.hpp"
#include "protection/routes.hpp"
#include "reminders/routes.hpp"
#include "security/crypto.hpp"
#include "store/migrations.hpp"
#include "sync/routes.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server {

namespace {

// Each area adds its routes here.
void register_areas(http::Router& router, AppContext& context,
                    const catalogue::Catalogue& catalogue) {
  auth::register_routes(router, context);  // also resolves bearer tokens for every signed-in route
  devices::register_routes(router, context);
  parent_pin::register_routes(router, context);
  sync::register_routes(router, context);
  protection::register_routes(router, context);
  exports::register_routes(router, context);
  ota::register_routes(router, context);
  ai::register_routes(router, context);
  market::register_routes(router, context);
  // The catalogue area gets the loaded catalogue instead of the shared context.
  catalogue::register_routes(router, catalogue);
  notifications::register_routes(router, context);
  reminders::register_routes(router, context);
}

}  // namespace

App::App(Config config, Clock clock) : config_(std::move(config)), clock_(std::move(clock)) {}

App::~App() = default;

Result<std::unique_ptr<App>> App::create(Config config, Clock clock) {
  if (!security::init_crypto()) return Failure::internal("libsodium cannot start");
  // The constructor is private, so std::make_unique cannot reach it; the App is built with new
  // inside its own static member.
  std::unique_ptr<App> app(new App(std::move(config), std::move(clock)));
  // A reference to the moved-in copy held by the App, which lives as long as the App does.
  const Config& settings = app->config_;
  if (!use_time_zone(settings.time_zone))
    return Failure::invalid("unknown time zone \"" + settings.time_zone + "\"");

  std::error_code error;
  std::filesystem::create_directories(settings.data_dir, error);
  if (error)
    return Failure::invalid("cannot create the data folder " + settings.data_dir + ": " +
                            error.message());

  // Caps the pool at most_database_connections, so a server run with more threads than that still
  // opens no more connections.
  const int pool_size = std::min(settings.threads, most_database_connections);
  auto db = store::Database::open(settings.database_url(), static_cast<std::size_t>(pool_size));
  if (!db.ok()) return db.failure();
  app->db_ = std::move(db.value());
  // Migrations run before any query is prepared, since the kept queries name tables such as tokens
  // and sync_accounts that the migrations create.
  if (Status migrated = app->db_->migrate(store::migrations()); !migrated.ok())
    return migrated.failure();
  std::vector<store::KeptQuery> kept = auth::kept_queries();
  for (const store::KeptQuery& query : sync::kept_queries()) kept.push_back(query);
  if (Status prepared = app->db_->prepare_everywhere(kept); !prepared.ok())
    return prepared.failure();

  auto catalogue = catalogue::Catalogue::load_folder(settings.catalogue_folder());
  if (!catalogue.ok()) return catalogue.failure();
  app->catalogue_ = std::move(catalogue.value());

  app->mailer_ = mail::make_mailer(settings, app->clock_);
  // The context holds references to config_, db_, clock_ and mailer_, so it is made only once they
  // all exist; members are destroyed in reverse order of declaration, so server_ and context_ go
  // before the mailer and database they refer to.
  app->context_.reset(new AppContext{app->config_, *app->db_, app->clock_, *app->mailer_});

  http::Router router;
  // Routes keep references to the context and catalogue, which stay at fixed addresses because the
  // App lives on the heap.
  register_areas(router, *app->context_, app->catalogue_);
  http::ServerSettings server = http::server_settings(settings);
  app->server_ = std::make_unique<http::Server>(std::move(server), std::move(router),
                                                http::Cors(settings.allow_origins),
                                                http::StaticFiles(settings.web_root));
  return app;
}

Status App::run(const std::function<void(const std::string& url)>& on_ready) {
  return server_->run(on_ready);
}

void App::stop() { server_->stop(); }

}  // namespace tarnoveli::server
