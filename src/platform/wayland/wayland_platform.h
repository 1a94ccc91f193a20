// The helper's desktop on a wlroots compositor (sway): windows from the foreign-toplevel list
// joined with sway's IPC tree, displays from the connection's outputs, focus through toplevel
// activation, and the Accessibility reads the compositor can answer, with an application's
// focused control from the accessibility bus (AT-SPI) as on X11.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/headless/headless_platform.h"
#include "platform/linux/accessibility_bus.h"
#include "platform/linux/accessibility_switch.h"
#include "platform/linux/heap_release.h"
#include "platform/linux/posix_file_system.h"
#include "platform/linux/process_facts.h"
#include "platform/platform.h"
#include "platform/wayland/capture/wayland_capture.h"
#include "platform/wayland/connection/compositor_connection.h"
#include "platform/wayland/input/wayland_input.h"
#include "platform/wayland/windows/desktop_windows.h"
#include "platform/wayland/windows/toplevel_list.h"

namespace velmora::platform::wayland {

// What the services share: the connection, the toplevel list, and the windows looked at.
class WaylandDesktop final {
 public:
  WaylandDesktop(std::unique_ptr<CompositorConnection> connection, std::chrono::milliseconds bound);
  CompositorConnection& connection() { return *connection_; }
  ToplevelList& toplevels() { return toplevels_; }
  DesktopWindows& windows() { return windows_; }
  // The focused controls of applications, for the reads the compositor cannot answer. Wayland
  // has no root window to publish the bus on: AT_SPI_BUS_ADDRESS, else the session bus's
  // org.a11y.Bus.
  linux_os::AccessibilityBus& accessibilityBus() { return accessibilityBus_; }

  // The look of the desktop (see DesktopWindows::look); null without sway's IPC.
  std::shared_ptr<const DesktopLook> look() { return windows_.look(); }
  // Activates the window's toplevel; false when it has none told apart, or (with confirm) it
  // did not become activated in time.
  bool activate(const LookedWindow& window, bool confirm);

 private:
  std::unique_ptr<CompositorConnection> connection_;
  ToplevelList toplevels_;
  DesktopWindows windows_;
  linux_os::AccessibilityBus accessibilityBus_;
};

class WaylandWindowServer final : public WindowServer {
 public:
  explicit WaylandWindowServer(WaylandDesktop& desktop) : desktop_(desktop) {}
  std::optional<std::vector<WindowEntry>> onScreenWindows() override;
  std::optional<std::vector<WindowEntry>> windowIncluding(std::uint32_t number) override;
  std::int64_t modalPanelWindowLevel() override { return window_layer::modalPanel; }
  std::optional<std::uint32_t> activeDisplayCount() override;
  std::optional<std::vector<std::uint32_t>> activeDisplayList(std::uint32_t maxDisplays) override;
  std::uint32_t mainDisplayId() override;
  Rect displayBounds(std::uint32_t displayId) override;
  std::uint64_t displayPixelsWide(std::uint32_t displayId) override;
  std::uint64_t displayPixelsHigh(std::uint32_t displayId) override;
  std::optional<SessionDictionary> currentSessionDictionary() override;
  bool preflightScreenCaptureAccess() override;

 private:
  WaylandDesktop& desktop_;
};

class WaylandAccessibility final : public Accessibility {
 public:
  explicit WaylandAccessibility(WaylandDesktop& desktop) : desktop_(desktop) {}
  bool isProcessTrusted() override;
  AxElement createApplication(std::int32_t pid) override;
  bool setMessagingTimeout(const AxElement& element, double seconds) override;
  std::optional<std::string> copyString(const AxElement& element,
                                        std::string_view attribute) override;
  std::optional<bool> copyBool(const AxElement& element, std::string_view attribute) override;
  std::optional<AxElement> copyElement(const AxElement& element,
                                       std::string_view attribute) override;
  std::optional<std::vector<AxElement>> copyElements(const AxElement& element,
                                                     std::string_view attribute) override;
  std::optional<Point> copyPoint(const AxElement& element, std::string_view attribute) override;
  std::optional<Size> copySize(const AxElement& element, std::string_view attribute) override;
  void performAction(const AxElement& element, std::string_view action) override;
  void setBoolAttribute(const AxElement& element, std::string_view attribute, bool value) override;

 private:
  WaylandDesktop& desktop_;
};

class WaylandWorkspace final : public Workspace {
 public:
  WaylandWorkspace(WaylandDesktop& desktop, FileSystem& files) : desktop_(desktop), files_(files) {}
  std::optional<std::int32_t> frontmostApplicationPid() override;
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  void activateIgnoringOtherApps(std::int32_t pid, std::uint32_t windowNumber) override;
  void openApplication(const std::string& bundlePath, const OpenConfiguration& configuration,
                       Completion<std::int32_t> completion) override;
  // No settings daemon is asked: the common toolkits' default.
  double doubleClickInterval() override { return 0.4; }

 private:
  WaylandDesktop& desktop_;
  FileSystem& files_;
};

class WaylandPlatform final : public Platform {
 public:
  explicit WaylandPlatform(std::unique_ptr<CompositorConnection> connection);
  // No listener runs once the members below start going.
  ~WaylandPlatform() override { desktop_.connection().stopDispatching(); }
  Accessibility& accessibility() override { return accessibility_; }
  WindowServer& windowServer() override { return windowServer_; }
  Workspace& workspace() override { return workspace_; }
  FileSystem& fileSystem() override { return fileSystem_; }
  ScreenCapture& screenCapture() override { return screenCapture_; }
  EventPosting& eventPosting() override { return eventPosting_; }
  ProcessInfo& process() override { return process_; }
  Clock& clock() override { return clock_; }
  std::unique_ptr<ObservationMoment> beginObservationMoment() override {
    return desktop_.windows().beginMoment();
  }
  // Applications that watch the switch publish themselves within moments of it going on.
  void serviceBegins() override {
    linux_os::keepLargeBlocksMapped();
    if (accessibilitySwitch_.begin()) {
      desktop_.accessibilityBus().expectArrivals(std::chrono::steady_clock::now() +
                                                 std::chrono::seconds(2));
    }
  }
  void serviceIdle() override {
    screenCapture_.releaseIdle();
    linux_os::releaseFreeHeap();
  }

 private:
  // First, so that it is given back last, once nothing reads or types any more.
  linux_os::AccessibilitySwitch accessibilitySwitch_;
  linux_os::PosixFileSystem fileSystem_;
  WaylandDesktop desktop_;
  WaylandCapture screenCapture_;
  WaylandInput eventPosting_;
  WaylandAccessibility accessibility_;
  WaylandWindowServer windowServer_;
  WaylandWorkspace workspace_;
  linux_os::LinuxProcessInfo process_;
  linux_os::MonotonicClock clock_;
};

// The Wayland desktop at socket (empty: $WAYLAND_DISPLAY) when a compositor answers there within
// the bound and offers the foreign-toplevel list the windows are known by; null otherwise.
std::unique_ptr<Platform> createPlatform(const std::string& socket,
                                         std::chrono::milliseconds bound);

}  // namespace velmora::platform::wayland
