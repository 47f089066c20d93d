// The desktop's notification service, spoken to directly over D-Bus
// (org.freedesktop.Notifications). Every call has its own time-out, so a notice due is sent at its
// time whatever happened to the one before (a service that hangs on one notice does not hold up the
// next). The notice itself is its default action, reported as "tap" with the notice's extras.
#pragma once

#include <memory>
#include <string>

#include "platform/notification_service.h"

namespace tarnoveli::shell::platform {

// One per process; `app_name` is the sender the desktop shows. It must outlive every notice it
// showed (the process keeps it to the end).
std::shared_ptr<NotificationService> desktop_notification_service(const std::string& app_name);

}  // namespace tarnoveli::shell::platform
