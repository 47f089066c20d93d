// The protection setting of each (account, device) pair.
#pragma once

#include <soci/soci.h>

#include <cstdint>
#include <string>

namespace tarnoveli::server::protection {

// Off for a device that never stored a setting.
bool read_enabled(soci::session& sql, const std::string& account_id, const std::string& device_id);

void write_setting(soci::session& sql, const std::string& account_id, const std::string& device_id,
                   bool enabled, const std::string& settings_json, std::int64_t now_ms);

}  // namespace tarnoveli::server::protection
