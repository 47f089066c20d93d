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

// The caller of a request answered on the thread that read it, with the account's last change seq
// (sync's head, 0 before its first change) read in the same statement as the token: a pull at the
// head or of a kept page then costs one trip to the database.
struct AtOnceCaller {
  Principal who;
  long long account_head = 0;
};

}  // namespace tarnoveli::server
