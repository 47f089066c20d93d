// The signed-in caller of a request, from its bearer token. Every read and write is scoped to
// account_id.
#pragma once

#include <string>

namespace tarnoveli::server {

struct Principal {
  std::string account_id;
  std::string session_id;
  std::string device_row_id;  // the server's id of the device (the `id` of /me/devices)
  std::string device_id;      // the web UI's own id of the device
};

}  // namespace tarnoveli::server
