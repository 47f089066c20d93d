// Protection mode per device: anyone signed in may read it; a change needs the parent PIN, checked
// here with the same rate limits as the PIN check itself.
#pragma once

#include <string>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "core/principal.hpp"
#include "parent_pin/parent_pin.hpp"
#include "store/database.hpp"

namespace tarnoveli::server::protection {

struct SettingChange {
  std::string device_id;
  bool enabled = false;
  Json settings = Json::object();
  std::string parent_pin;
};

class ProtectionService {
 public:
  ProtectionService(store::Database& db, const Clock& clock)
      : db_(db), clock_(clock), pin_(db, clock) {}

  Result<bool> enabled(const Principal& who, const std::string& device_id) const;
  Result<bool> change(const Principal& who, const SettingChange& change,
                      const std::string& address) const;

 private:
  store::Database& db_;
  const Clock& clock_;
  parent_pin::ParentPin pin_;
};

// The device id a request names: non-empty and of a sane length.
Status check_device_id(const std::string& device_id);

}  // namespace tarnoveli::server::protection
