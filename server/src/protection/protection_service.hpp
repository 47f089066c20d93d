// Protection mode per device: anyone signed in may read it; a change needs the parent PIN, checked
// here with the same rate limits as the PIN check itself.
#pragma once

#include <string>

#include "app.hpp"
#include "core/principal.hpp"
#include "users/parent_pin.hpp"

namespace tarnoveli::server::protection {

struct SettingChange {
  std::string device_id;
  bool enabled = false;
  Json settings = Json::object();
  std::string parent_pin;
};

class ProtectionService {
 public:
  explicit ProtectionService(AppContext& context)
      : context_(context), pin_(context.db, context.clock) {}

  Result<bool> enabled(const Principal& who, const std::string& device_id) const;
  Result<bool> change(const Principal& who, const SettingChange& change,
                      const std::string& address) const;

 private:
  AppContext& context_;
  users::ParentPin pin_;
};

// The device id a request names: non-empty and of a sane length.
Status check_device_id(const std::string& device_id);

}  // namespace tarnoveli::server::protection
