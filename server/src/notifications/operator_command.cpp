/*
 * Runs the operator's notify command: it posts one notice to a user's inbox and exits. split_args
 * takes out the three notice fields and passes every other argument on to the server's settings
 * parser. run_operator_command then resolves the settings and applies the time zone. It opens and
 * migrates the database and posts through Inbox, in that order, stopping at the first failure.
 * Argument and time-zone problems exit with 2, and database or posting failures exit with 1.
 */
#include "notifications/operator_command.hpp"

#include <filesystem>
#include <optional>
#include <ostream>

#include "core/clock.hpp"
#include "notifications/inbox.hpp"
#include "store/migrations.hpp"

namespace tarnoveli::server::notifications {

namespace {

// The three notice fields stay empty until their flag is seen, which lets split_args report
// exactly which required flag is missing.
struct NotifyArgs {
  std::optional<std::string> user, title, body;
  std::vector<std::string> settings;  // everything else goes to the server's own settings
};

Result<NotifyArgs> split_args(const std::vector<std::string>& args) {
  NotifyArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* field = nullptr;
    std::string name = arg, value;
    bool has_value = false;
    // Only a "--"-prefixed argument that contains '=' is split, so "--title=Hi" gives name
    // "--title" and value "Hi". A bare "--title" keeps the whole argument as its name and takes
    // the next argument as its value.
    if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "--user") field = &parsed.user;
    if (name == "--title") field = &parsed.title;
    if (name == "--body") field = &parsed.body;
    // Anything that is not one of the three flags, including the value that follows a settings
    // flag, is passed through unchanged and in its original order.
    if (field == nullptr) {
      parsed.settings.push_back(arg);
      continue;
    }
    if (!has_value) {
      // A field flag given as the last argument with no '=' has no value to take, so it is
      // rejected instead of being read as empty.
      if (i + 1 >= args.size()) return Failure::invalid(name + " needs a value");
      // Consumes the following argument, so "--body --user" sets the body to the text "--user".
      value = args[++i];
    }
    *field = value;
  }
  // A field that appears twice keeps its last value; only absence is an error.
  if (!parsed.user || !parsed.title || !parsed.body)
    return Failure::invalid("notify needs --user, --title and --body (see --help)");
  return parsed;
}

}  // namespace

int run_operator_command(const std::vector<std::string>& args, const Environment& env,
                         std::ostream& out, std::ostream& err) {
  auto parsed = split_args(args);
  if (!parsed.ok()) {
    err << "tarnoveli-server notify: " << parsed.failure().message << "\n";
    return 2;
  }
  auto settings = parse_args(parsed->settings, env);
  if (!settings.ok()) {
    err << "tarnoveli-server notify: " << settings.failure().message << "\n";
    return 2;
  }
  const Config& config = settings->config;
  // The time zone is applied before anything is posted, so that the clock Inbox uses reads in the
  // configured zone.
  if (!use_time_zone(config.time_zone)) {
    err << "tarnoveli-server notify: unknown time zone \"" << config.time_zone << "\"\n";
    return 2;
  }
  std::error_code ignored;
  // A failure here is ignored on purpose, because opening the database reports any real problem
  // with exit code 1.
  std::filesystem::create_directories(config.data_dir, ignored);
  auto db = store::Database::open(config.database_url(), 1);
  if (!db.ok()) {
    err << "tarnoveli-server notify: " << db.failure().message << "\n";
    return 1;
  }
  // Migrations run first so that a fresh data directory has the tables the inbox writes to.
  if (Status migrated = db.value()->migrate(store::migrations()); !migrated.ok()) {
    err << "tarnoveli-server notify: " << migrated.failure().message << "\n";
    return 1;
  }
  const Clock clock;
  auto posted = Inbox(*db.value(), clock).post(*parsed->user, *parsed->title, *parsed->body);
  if (!posted.ok()) {
    err << "tarnoveli-server notify: " << posted.failure().message << "\n";
    return 1;
  }
  // On success the posted value is printed to stdout with the user name; all errors go to stderr.
  out << "posted notice " << posted.value() << " to " << *parsed->user << "\n";
  return 0;
}

std::string operator_command_help() {
  return "Commands:\n"
         "  notify --user NAME --title TEXT --body TEXT [SETTINGS]\n"
         "      post a notice to the inbox of the user with that name, on the database the\n"
         "      settings name (--data-dir or --database), and exit\n";
}

}  // namespace tarnoveli::server::notifications
