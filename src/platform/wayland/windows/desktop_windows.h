// The desktop's windows: sway's tree joined with the toplevel list (window_join.h), looked at
// once per observation moment, and where each one lies for the capture (window_placements.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/wayland/connection/compositor_connection.h"
#include "platform/wayland/windows/sway_ipc.h"
#include "platform/wayland/windows/sway_tree.h"
#include "platform/wayland/windows/toplevel_list.h"
#include "platform/wayland/windows/window_join.h"
#include "platform/wayland/windows/window_placements.h"

namespace velmora::platform::wayland {

struct LookedWindow : SwayWindow {
  std::uint64_t toplevel = 0;  // its toplevel's serial; 0 when not told apart (window_join.h)
  bool activated = false;      // the toplevel's states (false without one)
  bool minimized = false;
  std::uint32_t outputGlobalName = 0;  // the registry name of its output; 0 when not known
};

struct DesktopLook {
  std::vector<LookedWindow> windows;  // front to back, shown ones first (sway_tree.h)
  const LookedWindow* find(std::uint32_t number) const;
  // The window whose toplevel is activated; null when none is (or it is not told apart).
  const LookedWindow* activated() const;
};

class DesktopWindows final : public WindowPlacements {
 public:
  // ipc: sway's, or empty where the compositor has none (then there is no look).
  DesktopWindows(CompositorConnection& connection, ToplevelList& toplevels,
                 std::optional<SwayIpc> ipc)
      : connection_(connection), toplevels_(toplevels), ipc_(std::move(ipc)) {}

  bool hasIpc() const { return ipc_.has_value(); }
  // The desktop now; inside an observation moment on this thread, the moment's first look. Null
  // when there is no IPC or it did not answer in time.
  std::shared_ptr<const DesktopLook> look();
  // Reads on this thread until it is destroyed share one look.
  std::unique_ptr<ObservationMoment> beginMoment();

  std::optional<WindowPlacement> placementOf(std::uint32_t windowNumber) override;

 private:
  std::shared_ptr<const DesktopLook> lookNow();

  CompositorConnection& connection_;
  ToplevelList& toplevels_;
  std::optional<SwayIpc> ipc_;
  WindowJoin join_;
};

}  // namespace velmora::platform::wayland
