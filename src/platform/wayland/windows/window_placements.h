// Where a window is on the compositor's outputs, as the window list knows it: what a capture of
// one window needs, since a wlroots compositor gives no window's own pixels, only an output's.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace velmora::platform::wayland {

struct WindowPlacement {
  Rect bounds;                     // global desktop points (the compositor's logical layout)
  std::uint32_t outputGlobalName;  // the output it lies on, by its registry global name
  bool visibleAndUnobscured;       // wholly on that output, shown, and nothing above it
};

class WindowPlacements {
 public:
  virtual ~WindowPlacements() = default;
  // Empty when no such window is known.
  virtual std::optional<WindowPlacement> placementOf(std::uint32_t windowNumber) = 0;
};

}  // namespace velmora::platform::wayland
