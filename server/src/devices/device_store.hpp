// Storage of the devices signed in to an account. Functions take a session so that callers choose
// the transaction.
#pragma once

#include <soci/soci.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnoveli::server::devices {

// What a sign-in says about the device it comes from.
struct DeviceInfo {
  std::string device_id;  // the web UI's id; a fresh one when the request had none
  std::string device_name;
  std::string platform;
};

struct Device {
  std::string id;
  std::string device_name;
  std::string device_id;
  std::string platform;
  std::int64_t last_seen_at = 0;  // ms
  std::int64_t created_at = 0;
};

// The row id of the account's device, inserted or brought up to date with what the sign-in says.
std::string record_device(soci::session& sql, const std::string& account_id,
                          const DeviceInfo& device, std::int64_t now_ms);
void touch_device(soci::session& sql, const std::string& device_row_id, std::int64_t now_ms);
// Devices with a session that can still be refreshed, most recently active first.
std::vector<Device> select_devices(soci::session& sql, const std::string& account_id,
                                   std::int64_t now_ms);
bool device_owned(soci::session& sql, const std::string& account_id,
                  const std::string& device_row_id);
void delete_device(soci::session& sql, const std::string& device_row_id);

// The platform named by a user-agent text ("Windows", "Android", "iOS", "macOS", "Linux" or "").
std::string platform_of(const std::string& user_agent);

}  // namespace tarnoveli::server::devices
