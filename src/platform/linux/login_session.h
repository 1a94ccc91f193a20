// The login session the helper belongs to, from the login manager.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

// Empty when the process is not part of a login session (or the login manager is not there).
// The session counts as on the console when it sits on a seat and is that seat's active session.
std::optional<SessionDictionary> currentLoginSession();

}  // namespace velmora::platform::linux_os
