// Where a window is on the desktop, for the capture, which crops an output's frame to it. The
// window numbers are the seam's (sway's container ids, see sway_tree.h).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace velmora::platform::wayland {

struct WindowPlacement {
  Rect bounds;  // global layout points, the window's content without the compositor's borders
  std::uint32_t outputGlobalName;  // the registry name of the output it lies on (OutputFacts)
  // On a workspace shown on its output, and no other window shown there overlaps it: its area of
  // the output's frame is its own content.
  bool visibleAndUnobscured;
};

class WindowPlacements {
 public:
  virtual ~WindowPlacements() = default;
  // Empty when the window is unknown, gone, or the compositor cannot tell (no IPC).
  virtual std::optional<WindowPlacement> placementOf(std::uint32_t windowNumber) = 0;
};

}  // namespace velmora::platform::wayland
