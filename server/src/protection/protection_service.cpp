/*
 * Reads and changes the per-device protection setting of the signed-in account. Both calls first
 * check the device id's length. A change also validates and serializes its settings object, then
 * requires the parent PIN through ParentPin. Only after that does it write the row in a
 * transaction.
 */
#include "protection/protection_service.hpp"

#include "core/error_codes.hpp"
#include "protection/protection_store.hpp"

namespace tarnoveli::server::protection {

namespace {
constexpr std::size_t longest_device_id = 128;
constexpr std::size_t largest_settings = 4096;
}  // namespace

Status check_device_id(const std::string& device_id) {
  // Both an empty id and one longer than 128 characters fail with the same error code, each with
  // its own message.
  if (device_id.empty()) return Failure::of(codes::protection_device_invalid, "缺少设备标识");
  if (device_id.size() > longest_device_id)
    return Failure::of(codes::protection_device_invalid, "设备标识过长");
  return done();
}

Result<bool> ProtectionService::enabled(const Principal& who, const std::string& device_id) const {
  if (Status valid = check_device_id(device_id); !valid.ok()) return valid.failure();
  return db_.with_session([&](soci::session& sql) -> Result<bool> {
    return read_enabled(sql, who.account_id, device_id);
  });
}

Result<bool> ProtectionService::change(const Principal& who, const SettingChange& change,
                                       const std::string& address) const {
  if (Status valid = check_device_id(change.device_id); !valid.ok()) return valid.failure();
  // The settings must be a JSON object; arrays and scalars are rejected before any PIN try is used
  // up.
  if (!change.settings.is_object())
    return Failure::of(codes::protection_settings_invalid, "settings 必须是对象");
  // The size limit applies to the serialized text, which is exactly what gets stored.
  std::string settings = change.settings.dump();
  if (settings.size() > largest_settings)
    return Failure::of(codes::protection_settings_invalid, "settings 过大");
  // The PIN is checked only after the cheap input checks, so malformed requests never use up a
  // rate-limited try.
  if (Status verified = pin_.verify(who, change.parent_pin, address); !verified.ok())
    return verified.failure();
  return db_.transaction([&](soci::session& sql) -> Result<bool> {
    write_setting(sql, who.account_id, change.device_id, change.enabled, settings, clock_.now_ms());
    // Returns the value just stored so the reply shows the new state.
    return change.enabled;
  });
}

}  // namespace tarnoveli::server::protection
