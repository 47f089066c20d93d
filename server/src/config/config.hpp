// The server's settings, from flags or from TARNOVELI_<FLAG> environment variables (flags win).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"

namespace tarnoveli::server {

struct SmtpSettings {
  std::string url;  // smtp://host:port or smtps://host:port; empty = the mail spool
  std::string user;
  std::string password;  // never logged
  std::string from;
};

// Each default below is the only one: the HTTP layer is built from these values and --help prints
// them.
struct Config {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string data_dir = "var";
  std::string database;  // empty = SQLite file tarnoveli.db in data_dir
  std::string web_root = "client/dist";
  std::vector<std::string> allow_origins;  // besides the shell's own origin
  std::int64_t access_token_ttl_s = 2 * 3600;
  std::int64_t refresh_token_ttl_s = 30 * 24 * 3600;
  std::int64_t refresh_token_grace_s = 30;
  std::string time_zone = "Asia/Shanghai";
  std::string contact_email;
  SmtpSettings smtp;
  std::string tls_cert;
  std::string tls_key;
  std::string ota_dir;     // update releases; empty: none published
  std::string public_url;  // how clients reach this server; empty: from each request
  // Workers run requests; a connection holds one only while its request is being answered.
  int threads = 64;
  std::int64_t max_header_bytes = 16 * 1024;  // request line and headers together
  std::int64_t max_headers = 100;
  std::int64_t header_timeout_s = 10;
  std::int64_t body_timeout_s = 60;
  std::int64_t idle_timeout_s = 60;
  int ai_daily_runs = 10;     // AI scheduling runs per user and day of the family time zone
  std::string catalogue_dir;  // empty = the folder catalogue in data_dir
  // The synced rows one account may store, in MiB of payload text; 0 = no limit.
  std::int64_t account_storage_mb = 100;
  // How long the answer of a pushed operation is kept for a resend of it.
  int op_result_days = 30;
  // Pushes one account may make in a minute, per server process; 0 = no limit.
  int pushes_per_minute = 120;

  std::string database_url() const;  // the database setting, or the SQLite default
  std::string catalogue_folder() const;
  std::int64_t account_storage_limit_bytes() const { return account_storage_mb * 1024 * 1024; }
};

// Requests hold a database connection only while they query; more than this rarely helps, and
// PostgreSQL's connection limit is shared by every server on the database.
inline constexpr int most_database_connections = 16;

// The shell's page origin; always allowed by CORS.
inline constexpr const char* shell_origin = "tarnoveli-app://localhost";

struct ParsedArgs {
  Config config;
  bool help = false;
};

using Environment = std::function<std::optional<std::string>(const std::string& name)>;

Result<ParsedArgs> parse_args(const std::vector<std::string>& args, const Environment& env);
Environment process_environment();
std::string help_text();

}  // namespace tarnoveli::server
