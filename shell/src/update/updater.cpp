#include "update/updater.h"

#include <sys/utsname.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "update/file_replace.h"
#include "update/minisign.h"

namespace tarnoveli::update {

namespace {

std::string text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The last offer of a check, taken by the install that follows it.
struct UpdaterState {
  std::mutex mutex;
  std::optional<OfferedUpdate> offered;
};

}  // namespace

std::string this_platform_key() {
  utsname name{};
  const std::string machine = uname(&name) == 0 ? name.machine : "unknown";
  return "linux-" + machine;
}

Result<std::optional<OfferedUpdate>> read_manifest(std::string_view body,
                                                   const platform::SemVer& current,
                                                   const std::string& platform_key) {
  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return Failure{"the update manifest is not a JSON object"};
  const std::string version_text = text_member(manifest, "version");
  if (version_text.empty()) return std::optional<OfferedUpdate>();
  const auto version = platform::parse_semver(
      version_text.front() == 'v' ? std::string_view(version_text).substr(1) : version_text);
  if (!version) return Failure{"the update manifest's version " + version_text + " does not parse"};
  if (!platform::is_newer(*version, current)) return std::optional<OfferedUpdate>();
  const nlohmann::json* entry = nullptr;
  if (const auto platforms = manifest.find("platforms");
      platforms != manifest.end() && platforms->is_object()) {
    if (const auto it = platforms->find(platform_key); it != platforms->end() && it->is_object())
      entry = &*it;
  }
  if (!entry) return Failure{"the update " + version_text + " has no package for " + platform_key};
  OfferedUpdate update{version_text, text_member(manifest, "notes"),
                       text_member(manifest, "pub_date"), text_member(*entry, "url"),
                       text_member(*entry, "signature")};
  if (update.url.empty() || update.signature.empty())
    return Failure{"the update " + version_text + " has no package address or signature"};
  return std::optional<OfferedUpdate>(std::move(update));
}

platform::Status install_update(const OfferedUpdate& update, const UpdaterEnv& env) {
  const auto key = parse_public_key(env.public_key);
  if (!key) return key.failure();
  auto package = http_get_text(update.url, {kMaxPackageBytes}, env.trust);
  if (!package) return Failure{"download failed: " + package.failure().message};
  if (platform::Status verified = verify_signature(*key, update.signature, *package); !verified)
    return verified;
  // Staged beside the program, so the rename stays on one file system and is atomic.
  auto staged = StagedFile::create(env.executable);
  if (!staged) return Failure{"install: " + staged.failure().message};
  if (platform::Status written = staged->write(*package); !written)
    return Failure{"install: " + written.failure().message};
  if (platform::Status committed = staged->commit(0755); !committed)
    return Failure{"install: " + committed.failure().message};
  return platform::done();
}

platform::Plugin updater_plugin(UpdaterEnv env) {
  auto state = std::make_shared<UpdaterState>();
  auto shared_env = std::make_shared<const UpdaterEnv>(std::move(env));
  return {
      "updater", nullptr, [state, shared_env](platform::Invoke& call) {
        const UpdaterEnv& env = *shared_env;
        const bool check = call.command == "plugin:updater|check";
        if (!check && call.command != "plugin:updater|download_and_install") return false;
        auto task = std::make_shared<platform::Invoke>(std::move(call));
        if (check) {
          env.spawn([task, state, shared_env] {
            const UpdaterEnv& env = *shared_env;
            const auto body = http_get_text(env.endpoint, {kMaxManifestBytes}, env.trust);
            if (!body) return task->resolver.reject("update check: " + body.failure().message);
            auto offer = read_manifest(*body, env.current, env.platform_key);
            if (!offer) return task->resolver.reject(offer.failure().message);
            std::lock_guard lock(state->mutex);
            state->offered = *offer;
            if (!*offer) return task->resolver.resolve(nullptr);
            const OfferedUpdate& update = **offer;
            task->resolver.resolve(
                {{"version", update.version}, {"notes", update.notes}, {"date", update.pub_date}});
          });
        } else {
          env.spawn([task, state, shared_env] {
            std::optional<OfferedUpdate> update;
            {
              std::lock_guard lock(state->mutex);
              update = state->offered;
            }
            if (!update) return task->resolver.reject("no update has been found to install");
            if (platform::Status installed = install_update(*update, *shared_env); !installed)
              return task->resolver.reject(installed.failure().message);
            task->resolver.resolve(nullptr);
          });
        }
        return true;
      }};
}

}  // namespace tarnoveli::update
