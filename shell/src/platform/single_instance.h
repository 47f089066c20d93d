// One shell per profile, the freedesktop way for a program without a bus name of its own: the first
// start holds a lock in the profile's data folder and listens on a socket beside it; a later start
// on the same profile hands the first its activation token (so that it may take the focus) and
// ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tarnoveli::shell::platform {

// Asked to show the running shell; the token is the desktop's activation token of the later start
// (empty when it had none).
using RaiseRequest = std::function<void(const std::string& activation_token)>;

class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
};

// This process's claim on the profile whose data folder is `folder`: held for as long as the
// answer lives, the raise requests of later starts arriving on the main loop. Null when another
// process holds the profile: it has been asked to show itself (when it could be reached), and this
// one should end. A folder that cannot be used for the lock leaves the shell running unclaimed.
std::unique_ptr<InstanceClaim> claim_profile(const std::string& folder, const std::string& token,
                                             RaiseRequest raise);

// The activation token the desktop gave this start: Wayland's, else X11's startup id; empty when
// none. Read before the toolkit starts, which takes them out of the environment.
std::string start_activation_token();

}  // namespace tarnoveli::shell::platform
