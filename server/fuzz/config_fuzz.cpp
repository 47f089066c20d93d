// Any command line and environment through the settings parser: the settings or a refusal that
// says why, never a crash, and settings it accepts are within the ranges the server relies on.
//
// The input is a list of texts separated by NUL bytes (as neither an argument nor an environment
// value can hold one): NAME=VALUE environment entries, an empty text, then the arguments. Without
// an empty text every text is an argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

using namespace tarnoveli::server;

namespace {

struct Input {
  std::map<std::string, std::string> environment;
  std::vector<std::string> args;
};

Input split(std::string_view data) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == '\0') {
      texts.emplace_back(data.substr(start, i - start));
      start = i + 1;
    }
  }
  Input input;
  std::size_t first_arg = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) {
      first_arg = i + 1;
      break;
    }
  }
  for (std::size_t i = 0; i < first_arg; ++i) {
    const std::string& entry = texts[i];
    if (std::size_t eq = entry.find('='); eq != std::string::npos)
      input.environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  input.args.assign(texts.begin() + static_cast<std::ptrdiff_t>(first_arg), texts.end());
  return input;
}

bool within(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split(std::string_view(reinterpret_cast<const char*>(data), size));
  Environment env = [&](const std::string& name) -> std::optional<std::string> {
    auto found = input.environment.find(name);
    if (found == input.environment.end()) return std::nullopt;
    return found->second;
  };
  auto parsed = parse_args(input.args, env);
  if (!parsed.ok()) {
    if (parsed.failure().message.empty()) std::abort();
    return 0;
  }
  if (parsed->help) return 0;
  const Config& config = parsed->config;
  constexpr std::int64_t ten_years = 10LL * 365 * 24 * 3600;
  if (!within(config.port, 0, 65535) || !within(config.threads, 1, 1024) ||
      !within(config.ai_daily_runs, 0, 1000) || !within(config.access_token_ttl_s, 1, ten_years) ||
      !within(config.refresh_token_ttl_s, 1, ten_years) ||
      !within(config.refresh_token_grace_s, 0, ten_years) ||
      config.account_storage_limit_bytes() < 0)
    std::abort();
  if (config.tls_cert.empty() != config.tls_key.empty()) std::abort();
  const std::string& smtp = config.smtp.url;
  if (!smtp.empty() && smtp.rfind("smtp://", 0) != 0 && smtp.rfind("smtps://", 0) != 0)
    std::abort();
  for (const std::string& origin : config.allow_origins) {
    if (origin.empty()) std::abort();
  }
  if (config.database_url().empty() || config.catalogue_folder().empty()) std::abort();
  return 0;
}
