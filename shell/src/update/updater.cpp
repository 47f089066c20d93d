/*
 * Implements the updater plugin's two commands. A check fetches and reads the manifest and
 * remembers its offer. An install takes that remembered offer and verifies its signature and
 * release fields before downloading. It then streams the package both into a hash check and into a
 * file staged beside the executable, which replaces the program only after the digest verifies.
 * Both commands share one UpdaterState per plugin, so an install needs a prior check that found a
 * newer version.
 */
#include "update/updater.h"

#include <sys/utsname.h>

#include <memory>
#include <mutex>

#include "platform/json.h"
#include "update/file_replace.h"
#include "update/minisign.h"

namespace tarnoveli::shell::update {

namespace {

// A missing or non-string member reads as empty, so callers treat both as absent.
std::string text_member(const platform::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A failed request to the update server, as the family reads it.
std::string fetch_failure_text(const FetchOutcome& outcome) {
  switch (outcome.fault) {
    case FetchFault::no_such_host:
      return "找不到更新服务器，请检查网络连接";
    case FetchFault::no_connection:
      return "连不上更新服务器，请稍后再试";
    case FetchFault::timed_out:
      return "更新服务器没有响应，请稍后再试";
    case FetchFault::certificate:
      return "无法验证更新服务器的安全证书";
    case FetchFault::status:
      return "更新服务器出错（HTTP " + std::to_string(outcome.status) + "），请稍后再试";
    case FetchFault::too_large:
      return "更新服务器的回答过大";
    default:
      return "无法连接更新服务器，请稍后再试";
  }
}

// A server that has published no release yet answers 404 or 410, or nothing at all.
bool no_release_published(const FetchOutcome& outcome) {
  // Only a status fault counts here; an empty body is handled by read_manifest.
  return outcome.fault == FetchFault::status && (outcome.status == 404 || outcome.status == 410);
}

// The last offer of a check, taken by the install that follows it.
struct UpdaterState {
  // Guards offered, which the check task writes and the install task reads from threads run by
  // spawn.
  std::mutex mutex;
  std::optional<OfferedUpdate> offered;
};

}  // namespace

std::string this_platform_key() {
  utsname name{};
  // A failed uname gives "linux-unknown".
  const std::string machine = uname(&name) == 0 ? name.machine : "unknown";
  return "linux-" + machine;
}

Result<std::optional<OfferedUpdate>> read_manifest(std::string_view body,
                                                   const platform::SemVer& current,
                                                   const std::string& platform_key) {
  // Parsed with exceptions off, so bad text is judged by the checks below rather than thrown.
  const auto manifest = platform::Json::parse(body, nullptr, false);
  // An empty answer or null: nothing is published yet.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos || manifest.is_null())
    return std::optional<OfferedUpdate>();
  if (!manifest.is_object()) return Failure::invalid("更新信息无法读取");
  const std::string version_text = text_member(manifest, "version");
  // A manifest without a version string offers nothing rather than failing.
  if (version_text.empty()) return std::optional<OfferedUpdate>();
  // One leading 'v' is dropped for parsing only; the offer keeps the text as written, e.g.
  // "v1.0.7".
  const auto version = platform::parse_semver(
      version_text.front() == 'v' ? std::string_view(version_text).substr(1) : version_text);
  if (!version) return Failure::invalid("更新信息中的版本号 " + version_text + " 无法识别");
  // Not newer means no offer before the platform entry is looked at, so an old release lacking
  // this platform is not an error.
  if (!platform::is_newer(*version, current)) return std::optional<OfferedUpdate>();
  const platform::Json* entry = nullptr;
  if (const auto platforms = manifest.find("platforms");
      platforms != manifest.end() && platforms->is_object()) {
    if (const auto it = platforms->find(platform_key); it != platforms->end() && it->is_object())
      entry = &*it;
  }
  if (!entry)
    return Failure::not_found("新版本 " + version_text + " 还没有适用于本机（" + platform_key +
                              "）的安装包");
  OfferedUpdate update{version_text, text_member(manifest, "notes"),
                       text_member(manifest, "pub_date"), text_member(*entry, "url"),
                       text_member(*entry, "signature")};
  // Both fields are required, since install_update needs the address and the signature.
  if (update.url.empty() || update.signature.empty())
    return Failure::invalid("新版本 " + version_text + " 的安装包地址或签名缺失");
  return std::optional<OfferedUpdate>(std::move(update));
}

std::optional<std::string> address_refusal(const std::string& address, std::string_view what) {
  const bool https = address.rfind("https://", 0) == 0;
  const std::string_view rest = https ? std::string_view(address).substr(8) : std::string_view();
  const std::string_view host = rest.substr(0, rest.find_first_of(":/?#"));
  // The build's stand-in address: a name under the reserved .example domain answers nowhere.
  if (address.empty() || host == "example" || host.ends_with(".example"))
    return "本版本没有配置" + std::string(what) + "，无法更新";
  if (!https) return std::string(what) + "的地址不是 https 地址（" + address + "），不会连接";
  return std::nullopt;
}

platform::Status signed_release_matches(std::string_view comment, const OfferedUpdate& update,
                                        const UpdaterEnv& env) {
  const std::string version = comment_field(comment, "version");
  const std::string platform_key = comment_field(comment, "platform");
  // Both fields must be present in the signed comment; without them the signature names no
  // release.
  if (version.empty() || platform_key.empty())
    return Failure::refused("更新包的签名没有写明版本和平台，无法确认它是新版本");
  if (platform_key != env.platform_key)
    return Failure::refused("更新包是为 " + platform_key + " 签名的，不适用于本机（" +
                            env.platform_key + "）");
  // Strips one leading 'v', so "v1.0.7" and "1.0.7" compare equal; other spellings, such as
  // "1.0.07" against "1.0.7", do not.
  const auto bare = [](std::string_view text) {
    return text.starts_with('v') ? text.substr(1) : text;
  };
  const auto signed_version = platform::parse_semver(bare(version));
  if (bare(version) != bare(update.version) || !signed_version)
    return Failure::refused("更新包签名中的版本 " + version + " 与提供的版本 " + update.version +
                            " 不符");
  // Compared with the running version, not the manifest, so a signed older package is refused even
  // when the manifest claims it is new.
  if (!platform::is_newer(*signed_version, env.current))
    return Failure::refused("更新包的版本 " + version + " 不比当前版本新，不会安装");
  return platform::done();
}

platform::Status install_update(const OfferedUpdate& update, const UpdaterEnv& env) {
  // Every check that needs no download comes first: key, address, signature, release fields, then
  // a writable folder.
  const auto key = parse_public_key(env.public_key);
  if (!key) return key.failure();
  if (const auto refusal = address_refusal(update.url, "更新包")) return Failure::refused(*refusal);
  auto check = PackageCheck::start(*key, update.signature);
  if (!check) return check.failure();
  if (platform::Status matches = signed_release_matches(check->trusted_comment(), update, env);
      !matches)
    return matches;
  // Staged beside the program, so the rename stays on one file system and is atomic; a folder the
  // shell cannot write is known before anything is downloaded.
  auto staged = StagedFile::create(env.executable);
  if (!staged)
    return Failure{staged.failure().kind,
                   "无法安装更新：程序所在的文件夹不可写（" + staged.failure().message + "）"};
  std::string write_error;
  FetchOutcome outcome;
  const platform::Status fetched = http_get(
      update.url, {kMaxPackageBytes}, env.trust,
      [&](std::string_view piece) {
        // Each piece is hashed before it is written, so the digest sees the same bytes in the same
        // order as the staged file.
        check->add(piece);
        if (platform::Status written = staged->write(piece); !written) {
          write_error = written.failure().message;
          return false;
        }
        return true;
      },
      &outcome);
  // Checked before fetched, because a failed write stops the fetch and would otherwise read as a
  // download fault.
  if (!write_error.empty()) return Failure::unavailable("无法安装更新：" + write_error);
  if (!fetched) return Failure::unavailable("下载更新包失败：" + fetch_failure_text(outcome));
  // The digest is verified before commit, so unverified bytes never replace the program.
  if (platform::Status verified = check->finish(); !verified) return verified;
  if (platform::Status committed = staged->commit(0755); !committed)
    return committed.failure().within("无法安装更新：");
  return platform::done();
}

platform::Plugin updater_plugin(UpdaterEnv env) {
  // Both are shared with every spawned task, which may outlive the invoke that started it.
  auto state = std::make_shared<UpdaterState>();
  auto shared_env = std::make_shared<const UpdaterEnv>(std::move(env));
  return {
      "updater", nullptr, [state, shared_env](platform::Invoke& call) {
        const UpdaterEnv& env = *shared_env;
        const bool check = call.command == "plugin:updater|check";
        if (!check && call.command != "plugin:updater|download_and_install") return false;
        // The call is moved into shared ownership because its resolver is answered later from the
        // spawned task.
        auto task = std::make_shared<platform::Invoke>(std::move(call));
        if (check) {
          env.spawn([task, state, shared_env] {
            const UpdaterEnv& env = *shared_env;
            if (const auto refusal = address_refusal(env.endpoint, "更新服务器"))
              return task->resolver.reject(*refusal);
            FetchOutcome outcome;
            const auto body = http_get_text(env.endpoint, {kMaxManifestBytes}, env.trust, &outcome);
            // A 404 or 410 falls through with no body, which read_manifest reads as nothing
            // published.
            if (!body && !no_release_published(outcome))
              return task->resolver.reject(fetch_failure_text(outcome));
            auto offer = read_manifest(body ? std::string_view(*body) : std::string_view(),
                                       env.current, env.platform_key);
            if (!offer) return task->resolver.reject(offer.failure().message);
            std::lock_guard lock(state->mutex);
            // Stored even when empty, so a check that finds nothing clears an earlier offer and a
            // later install is refused.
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
              // Copied under the lock and released at once, so a long download does not hold up a
              // concurrent check.
              update = state->offered;
            }
            if (!update) return task->resolver.reject("没有可安装的更新，请先检查更新");
            if (platform::Status installed = install_update(*update, *shared_env); !installed)
              return task->resolver.reject(installed.failure().message);
            task->resolver.resolve(nullptr);
          });
        }
        return true;
      }};
}

}  // namespace tarnoveli::shell::update
