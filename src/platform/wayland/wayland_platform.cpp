#include "platform/wayland/wayland_platform.h"

#include "platform/wayland/focus/toplevel_activation.h"

namespace velmora::platform::wayland {

WaylandDesktop::WaylandDesktop(std::unique_ptr<CompositorConnection> connection,
                               std::chrono::milliseconds bound)
    : connection_(std::move(connection)),
      toplevels_(*connection_, bound),
      windows_(*connection_, toplevels_, [] {
        // Found once: sway makes its socket before any client can connect to it.
        const auto path = SwayIpc::locate();
        return path ? std::optional<SwayIpc>(SwayIpc(*path)) : std::nullopt;
      }()) {}

bool WaylandDesktop::activate(const LookedWindow& window, bool confirm) {
  return activateToplevel(toplevels_, window.toplevel, confirm);
}

WaylandPlatform::WaylandPlatform(std::unique_ptr<CompositorConnection> connection)
    : desktop_(std::move(connection), std::chrono::seconds(2)),
      screenCapture_(
          desktop_.connection(), desktop_.windows(),
          [this]() -> std::optional<std::vector<ShareableWindow>> {
            const auto look = desktop_.look();
            if (!look) return std::nullopt;
            std::vector<ShareableWindow> windows;
            for (const auto& window : look->windows) {
              if (!window.visible || window.minimized) continue;
              windows.push_back({window.id, window.pid ? std::optional(window.pid) : std::nullopt});
            }
            return windows;
          }),
      eventPosting_(desktop_.connection(), {.accessibilityBus = &desktop_.accessibilityBus()}),
      accessibility_(desktop_),
      windowServer_(desktop_),
      workspace_(desktop_, fileSystem_) {}

std::unique_ptr<Platform> createPlatform(const std::string& socket,
                                         std::chrono::milliseconds bound) {
  auto connection = CompositorConnection::open(socket, bound);
  if (!connection || !connection->offersToplevelList()) return nullptr;
  return std::make_unique<WaylandPlatform>(std::move(connection));
}

}  // namespace velmora::platform::wayland
