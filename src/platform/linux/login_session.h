// The login session the helper belongs to, from the login manager.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

// The helper's own login session, or else its user's graphical session; empty when there is
// neither (or the login manager is not there).
// The session counts as on the console when it sits on a seat and is that seat's active session.
std::optional<SessionDictionary> currentLoginSession();

}  // namespace velmora::platform::linux_os
