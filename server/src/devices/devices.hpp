// The devices signed in to an account, and their removal (which ends their sessions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "devices/device_store.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::devices {

Result<std::vector<Device>> list_devices(store::Database& db, const std::string& account_id,
                                         std::int64_t now_ms);
// `not_found` when the device is not the account's (the same as a missing one).
Status remove_device(store::Database& db, const std::string& account_id,
                     const std::string& device_row_id);

}  // namespace tarnoveli::server::devices
