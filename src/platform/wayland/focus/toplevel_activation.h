// Giving a window the focus on a wlroots compositor: the foreign-toplevel protocol's activate,
// for the connection's seat, confirmed by the toplevel's activated state coming back.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/wayland/windows/toplevel_list.h"

namespace velmora::platform::wayland {

// sway answers an activation within a frame or two.
inline constexpr auto activationBound = std::chrono::milliseconds(1000);

// Asks for the toplevel to be activated and, when confirm, waits (within the bound, and no
// longer than the calling thread's request is not cancelled) for it to say it is. True when it
// is activated; without confirm, when the request was sent.
bool activateToplevel(ToplevelList& toplevels, std::uint64_t serial, bool confirm,
                      std::chrono::milliseconds bound = activationBound);

}  // namespace velmora::platform::wayland
