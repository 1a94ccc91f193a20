// A frame brought to the size the capture was asked for, when the compositor's differs (a region
// whose logical size times the output's scale rounds otherwise than the caller's points did).
#pragma once

#include <cstdint>

#include "platform/wayland/capture/screencopy_grabber.h"

namespace velmora::platform::wayland {

// Nearest sample, as the X11 capture scales; the frame as it is when the size is its own.
GrabbedFrame scaledTo(GrabbedFrame frame, std::int32_t width, std::int32_t height);

}  // namespace velmora::platform::wayland
