// The desktop's notification service over libnotify (D-Bus org.freedesktop.Notifications). The
// notice itself is its default action, reported as "tap" with the notice's extras.
#pragma once

#include <memory>
#include <string>

#include "platform/notification_service.h"

namespace tarnoveli::shell::platform {

// One per process; it must outlive every notice it showed (the process keeps it to the end).
std::shared_ptr<NotificationService> libnotify_service(const std::string& app_name);

}  // namespace tarnoveli::shell::platform
