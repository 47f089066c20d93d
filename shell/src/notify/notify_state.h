// The shell's shared notification state: one value for the life of the process, managed by the
// framework and lent to the notification commands. Its pending route and scheduled notices come
// with the notification commands.
#pragma once

namespace tarnoveli::notify {

struct NotifyState {};

}  // namespace tarnoveli::notify
