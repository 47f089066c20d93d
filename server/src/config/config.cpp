/*
 * Turns command-line flags and TARNOVELI_* environment variables into a Config through one table
 * of settings. Each row pairs a flag with a function that parses text into the Config and,
 * optionally, a function that prints its default. parse_args reads the environment through that
 * table first and then applies flags over it, so a flag overwrites an environment value; it ends
 * with checks that span several settings. help_text walks the same table against a default-built
 * Config. Small factories build the parse and print functions from member pointers.
 */
#include "config/config.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tarnoveli::server {

namespace {

using Shown = std::function<std::string(const Config&)>;

// One row of the table: apply writes the parsed value into a Config or returns the failure shown
// to the user. The row order is the order of --help and of environment reading.
struct Setting {
  const char* flag;  // without the leading "--"
  // Placeholder printed after the flag in --help, such as HOST:PORT.
  const char* value_name;
  std::string help;
  std::function<Status(Config&, const std::string&)> apply;
  // The default as --help shows it, read from a Config left as it is built; none for settings
  // that are empty unless given.
  Shown shown = nullptr;
};

// Prints a numeric member's default through std::to_string; threads shows as 64.
template <class T>
Shown number_of(T Config::*field) {
  return [field](const Config& config) { return std::to_string(config.*field); };
}

// Whole days are named too: 2592000 reads better as 30 days.
Shown seconds_of(std::int64_t Config::*field) {
  // Example: 2592000 prints as "2592000, 30 days"; 7200 is under a day and 90000 is not whole
  // days, so both print as the bare number.
  return [field](const Config& config) {
    std::int64_t value = config.*field;
    constexpr std::int64_t day = 24 * 3600;
    std::string shown = std::to_string(value);
    if (value >= day && value % day == 0) shown += ", " + std::to_string(value / day) + " days";
    return shown;
  };
}

// An empty default means something; `meaning` says what.
Shown text_of(std::string Config::*field, const char* meaning = "none") {
  return [field, meaning](const Config& config) {
    return (config.*field).empty() ? std::string(meaning) : config.*field;
  };
}

// Like text_of, but for members of the nested SmtpSettings, reached through config.smtp.
Shown smtp_text_of(std::string SmtpSettings::*field, const char* meaning) {
  return [field, meaning](const Config& config) {
    return (config.smtp.*field).empty() ? std::string(meaning) : config.smtp.*field;
  };
}

// Accepts only text that std::stoll reads in full as one number from min_value up to ten years of
// seconds (315360000). "10s" stops after two characters, and text that throws ends the same way:
// as one invalid failure that names the flag.
Result<std::int64_t> parse_seconds(const std::string& flag, const std::string& text,
                                   std::int64_t min_value) {
  std::int64_t value = 0;
  std::size_t used = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    // A throw, whether from no digits or from a value beyond long long, is folded into the used ==
    // 0 case.
    used = 0;
  }
  if (used == 0 || used != text.size() || value < min_value || value > 10LL * 365 * 24 * 3600) {
    return Failure::invalid("--" + flag + " needs a whole number of seconds (at least " +
                            std::to_string(min_value) + "), got \"" + text + "\"");
  }
  return value;
}

std::function<Status(Config&, const std::string&)> seconds(const char* flag,
                                                           std::int64_t Config::*field,
                                                           std::int64_t min_value) {
  // The flag, member pointer and minimum are captured, so one factory serves every seconds
  // setting.
  return [flag, field, min_value](Config& config, const std::string& text) -> Status {
    auto value = parse_seconds(flag, text, min_value);
    if (!value.ok()) return value.failure();
    config.*field = value.value();
    return done();
  };
}

// A whole number from `low` to `high`.
template <class T>
std::function<Status(Config&, const std::string&)> whole_number(const char* flag, T Config::*field,
                                                                std::int64_t low,
                                                                std::int64_t high) {
  return [flag, field, low, high](Config& config, const std::string& text) -> Status {
    // Reuses the seconds parser for its digits and lower bound; the upper bound is checked here.
    // Every high in the table is below parse_seconds' ten-year cap. Any failure is replaced by the
    // from-to message, so parse_seconds' wording never reaches the user.
    auto value = parse_seconds(flag, text, low);
    if (!value.ok() || value.value() > high)
      return Failure::invalid("--" + std::string(flag) + " needs a number from " +
                              std::to_string(low) + " to " + std::to_string(high));
    // The cast stays in range because value was checked against high, and every high in the table
    // fits an int.
    config.*field = static_cast<T>(value.value());
    return done();
  };
}

std::function<Status(Config&, const std::string&)> text_into(std::string Config::*field) {
  return [field](Config& config, const std::string& text) -> Status {
    config.*field = text;
    return done();
  };
}

std::function<Status(Config&, const std::string&)> smtp_into(std::string SmtpSettings::*field) {
  return [field](Config& config, const std::string& text) -> Status {
    config.smtp.*field = text;
    return done();
  };
}

// Splits at the last colon so an IPv6 host keeps its own colons: "[::1]:8787" gives host "::1"
// once the brackets are stripped, and port 8787. A leading colon, an empty port, trailing
// characters as in "80x", or a port above 65535 fail; port 0 is allowed.
Status apply_listen(Config& config, const std::string& text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return Failure::invalid("--listen needs HOST:PORT, got \"" + text + "\"");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string port_text = text.substr(colon + 1);
  std::size_t used = 0;
  int port = -1;
  try {
    port = std::stoi(port_text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != port_text.size() || port < 0 || port > 65535) {
    return Failure::invalid("--listen needs a port from 0 to 65535, got \"" + port_text + "\"");
  }
  // Host and port are written only after both have parsed, so a failure leaves the Config as it
  // was.
  config.host = host;
  config.port = port;
  return done();
}

// The table is a function-local static, built on first use and then shared. find_setting hands out
// pointers into it, and these stay valid for the program's life.
const std::vector<Setting>& settings() {
  static const std::vector<Setting> list = {
      {"listen", "HOST:PORT", "address to listen on; port 0 picks a free port", apply_listen,
       [](const Config& config) { return config.host + ":" + std::to_string(config.port); }},
      {"data-dir", "DIR", "data folder: the SQLite database tarnoveli.db and the mail spool",
       text_into(&Config::data_dir), text_of(&Config::data_dir)},
      {"database", "URL",
       "database; postgresql://host=H port=P dbname=D user=U (or a postgresql:// URI) selects "
       "PostgreSQL",
       text_into(&Config::database), text_of(&Config::database, "SQLite in the data folder")},
      {"web-root", "DIR", "built web UI served at / and /app/", text_into(&Config::web_root),
       text_of(&Config::web_root)},
      {"allow-origin", "ORIGIN",
       "another origin allowed to call the API from a browser; repeatable, comma-separated in the "
       "environment "
       "(tarnoveli-app://localhost is always allowed)",
       [](Config& config, const std::string& text) -> Status {
         // Environment and flag values both split at commas and skip empty pieces, so "a,,b" adds
         // two origins. Each call appends to what earlier calls left.
         std::stringstream parts(text);
         std::string origin;
         while (std::getline(parts, origin, ',')) {
           if (!origin.empty()) config.allow_origins.push_back(origin);
         }
         return done();
       }},
      {"access-token-ttl", "SECONDS", "lifetime of an access token",
       seconds("access-token-ttl", &Config::access_token_ttl_s, 1),
       seconds_of(&Config::access_token_ttl_s)},
      {"refresh-token-ttl", "SECONDS", "lifetime of a refresh token",
       seconds("refresh-token-ttl", &Config::refresh_token_ttl_s, 1),
       seconds_of(&Config::refresh_token_ttl_s)},
      {"refresh-token-grace", "SECONDS",
       "how long a refresh token still works after it was used, so concurrent refreshes succeed",
       seconds("refresh-token-grace", &Config::refresh_token_grace_s, 0),
       seconds_of(&Config::refresh_token_grace_s)},
      {"time-zone", "ZONE", "the family time zone, an IANA name", text_into(&Config::time_zone),
       text_of(&Config::time_zone)},
      {"contact-email", "ADDRESS", "contact address shown to users of a disabled account",
       text_into(&Config::contact_email)},
      {"smtp-url", "URL", "SMTP server for mail, smtp://HOST:PORT or smtps://HOST:PORT",
       smtp_into(&SmtpSettings::url), smtp_text_of(&SmtpSettings::url, "the mail spool")},
      {"smtp-user", "NAME", "SMTP user name", smtp_into(&SmtpSettings::user)},
      {"smtp-password", "PASSWORD", "SMTP password (prefer the environment variable)",
       smtp_into(&SmtpSettings::password)},
      {"smtp-from", "ADDRESS", "sender address of mail", smtp_into(&SmtpSettings::from)},
      {"tls-cert", "FILE", "PEM certificate; with --tls-key the server speaks https",
       text_into(&Config::tls_cert)},
      {"tls-key", "FILE", "PEM private key of --tls-cert", text_into(&Config::tls_key)},
      {"ota-dir", "DIR",
       "update releases: DIR/<version>/<platform>/<package> with <package>.minisig beside it and "
       "an optional DIR/<version>/notes.txt; the newest is offered at /api/v1/ota/latest",
       text_into(&Config::ota_dir), text_of(&Config::ota_dir)},
      {"public-url", "URL",
       "the address clients reach this server at, e.g. https://api.example; update package "
       "addresses begin with it",
       text_into(&Config::public_url), text_of(&Config::public_url, "from each request")},
      {"catalogue-dir", "DIR",
       "folder of curated video-series catalogues (*.json) that lessons may link to, read at "
       "start; see the README for the file form",
       text_into(&Config::catalogue_dir),
       text_of(&Config::catalogue_dir, "catalogue in the data folder")},
      {"threads", "N",
       "request worker threads; a connection holds one only while its request is answered, and "
       "the database gets at most " +
           std::to_string(most_database_connections) + " connections",
       whole_number("threads", &Config::threads, 1, 1024), number_of(&Config::threads)},
      {"max-header-bytes", "BYTES",
       "largest request line and headers together; a longer line answers 414, longer headers 431",
       whole_number("max-header-bytes", &Config::max_header_bytes, 1024, 1024 * 1024),
       number_of(&Config::max_header_bytes)},
      {"max-headers", "N", "most header lines in one request; more answer 431",
       whole_number("max-headers", &Config::max_headers, 1, 10000),
       number_of(&Config::max_headers)},
      {"header-timeout", "SECONDS",
       "time a client has to send a request's headers; then it is answered 408 and closed",
       seconds("header-timeout", &Config::header_timeout_s, 1),
       seconds_of(&Config::header_timeout_s)},
      {"body-timeout", "SECONDS",
       "time a client has to send a request's body, and to take each answer",
       seconds("body-timeout", &Config::body_timeout_s, 1), seconds_of(&Config::body_timeout_s)},
      {"idle-timeout", "SECONDS",
       "how long a kept-alive connection may wait for its next request before it is closed",
       seconds("idle-timeout", &Config::idle_timeout_s, 1), seconds_of(&Config::idle_timeout_s)},
      {"ai-daily-runs", "N",
       "AI scheduling runs each user may start per day of the family time zone",
       whole_number("ai-daily-runs", &Config::ai_daily_runs, 0, 1000),
       number_of(&Config::ai_daily_runs)},
      {"account-storage-mb", "MB",
       "the synced data one account may store, in MiB; a push that would store more is refused "
       "with 41301 and applies nothing, while deletes and smaller rows still apply; 0 = no limit",
       whole_number("account-storage-mb", &Config::account_storage_mb, 0, 1024 * 1024),
       number_of(&Config::account_storage_mb)},
      {"op-result-days", "DAYS",
       "how long the answer of each pushed operation is kept, so that a device resending it (its "
       "answer was lost) gets the same answer; older answers are deleted and a resend then applies "
       "again",
       whole_number("op-result-days", &Config::op_result_days, 1, 3650),
       number_of(&Config::op_result_days)},
      {"pushes-per-minute", "N",
       "sync pushes one account may make in a minute on each server process; more answer 429 and "
       "apply nothing; 0 = no limit",
       whole_number("pushes-per-minute", &Config::pushes_per_minute, 0, 1000000),
       number_of(&Config::pushes_per_minute)},
  };
  return list;
}

// Example: "access-token-ttl" becomes TARNOVELI_ACCESS_TOKEN_TTL, with dashes turned into
// underscores and letters upper-cased.
std::string env_name(const char* flag) {
  std::string name = "TARNOVELI_";
  for (const char* c = flag; *c; ++c) name += *c == '-' ? '_' : static_cast<char>(std::toupper(*c));
  return name;
}

// Linear search of the table by exact flag name; nullptr for an unknown flag.
const Setting* find_setting(const std::string& flag) {
  for (const Setting& setting : settings()) {
    if (flag == setting.flag) return &setting;
  }
  return nullptr;
}

}  // namespace

std::string Config::database_url() const {
  if (!database.empty()) return database;
  return "sqlite://" + (std::filesystem::path(data_dir) / "tarnoveli.db").string();
}

// With the default data_dir "var" this gives var/catalogue.
std::string Config::catalogue_folder() const {
  if (!catalogue_dir.empty()) return catalogue_dir;
  return (std::filesystem::path(data_dir) / "catalogue").string();
}

// Reads the real process environment. Each value is copied into a std::string, and an unset
// variable is nullopt.
Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<ParsedArgs> parse_args(const std::vector<std::string>& args, const Environment& env) {
  // Starts from a default Config, so any setting that is never given keeps its struct default.
  ParsedArgs parsed;
  for (const Setting& setting : settings()) {
    // An environment variable set to an empty string counts as unset. An invalid one stops
    // parsing, and the failure is prefixed with the variable's name.
    if (auto value = env(env_name(setting.flag)); value && !value->empty()) {
      Status applied = setting.apply(parsed.config, *value);
      if (!applied.ok())
        return Failure::invalid(env_name(setting.flag) + ": " + applied.failure().message);
    }
  }
  // The environment's origins are replaced, not extended, by origins given as flags.
  bool origins_from_flags = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help returns at once with the values read so far. Arguments after it, and the combined
    // checks at the end, are not checked.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    if (arg.rfind("--", 0) != 0)
      return Failure::invalid("unexpected argument \"" + arg + "\" (see --help)");
    // Both --flag=value and --flag value are accepted. With =, everything after the first = is the
    // value, so --listen=a=b gives value "a=b", and --flag= applies an empty value, unlike an
    // empty environment variable.
    std::string flag = arg.substr(2), value;
    bool has_value = false;
    if (std::size_t eq = flag.find('='); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    const Setting* setting = find_setting(flag);
    if (setting == nullptr) return Failure::invalid("unknown setting --" + flag + " (see --help)");
    if (!has_value) {
      if (i + 1 >= args.size()) return Failure::invalid("--" + flag + " needs a value");
      // The next argument is taken as the value even if it starts with --.
      value = args[++i];
    }
    // The first --allow-origin drops the environment's origins; later ones add to the list.
    if (flag == "allow-origin" && !origins_from_flags) {
      parsed.config.allow_origins.clear();
      origins_from_flags = true;
    }
    Status applied = setting->apply(parsed.config, value);
    if (!applied.ok()) return applied.failure();
  }
  const Config& config = parsed.config;
  // Checked after all sources are merged, so the certificate may come from the environment and the
  // key from a flag.
  if (config.tls_cert.empty() != config.tls_key.empty()) {
    return Failure::invalid("--tls-cert and --tls-key go together");
  }
  // An empty SMTP url is allowed and means the mail spool; any other value must start with one of
  // the two schemes.
  if (!config.smtp.url.empty() && config.smtp.url.rfind("smtp://", 0) != 0 &&
      config.smtp.url.rfind("smtps://", 0) != 0) {
    return Failure::invalid("--smtp-url needs smtp:// or smtps://");
  }
  return parsed;
}

std::string help_text() {
  std::ostringstream out;
  out << "Usage: tarnoveli-server [SETTINGS]\n\n"
         "The Tarnoveli API server: accounts, devices, parent PIN and sync under /api/v1, and the "
         "web UI.\n"
         "Every setting can also come from the environment variable named after it; a flag "
         "wins.\n\n";
  // A default-built Config supplies each default, so help shows the struct's initial values and
  // not any parsed ones.
  const Config defaults;
  for (const Setting& setting : settings()) {
    out << "  --" << setting.flag << " " << setting.value_name << "\n      " << setting.help;
    // Rows without a shown function, such as contact-email or the SMTP settings other than the
    // url, print no default.
    if (setting.shown) out << " (default " << setting.shown(defaults) << ")";
    out << "\n      environment: " << env_name(setting.flag) << "\n";
  }
  out << "  --help\n      show this text\n";
  return out.str();
}

}  // namespace tarnoveli::server
