// The helper's desktop on a wlroots compositor (sway): windows from the foreign-toplevel list
// joined with sway's IPC tree, displays from the connection's outputs, focus through toplevel
// activation, and the Accessibility reads the compositor can answer, with an application's
// focused control from the accessibility bus (AT-SPI) as on X11.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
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

// Everything that hangs off one connection to the compositor: the toplevel list, the windows
// looked at, the capture and the input devices. A session lives as long as its connection is
// used: a call holds it (a capture's grab and a request's event source too), so none of its
// objects goes while anything still uses it. Built on the worker thread; the connection's own
// thread is stopped before the rest goes, so no listener runs on what is destroyed.
struct DesktopSession {
  // accessibilityBus: the desktop's, which outlives every session (the input follows the focus
  // a press moves through it).
  DesktopSession(std::unique_ptr<CompositorConnection> opened, std::chrono::milliseconds bound,
                 linux_os::AccessibilityBus* accessibilityBus);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool alive() const { return connection->alive(); }
  // Activates the window's toplevel; false when it has none told apart, or (with confirm) it
  // did not become activated in time.
  bool activate(const LookedWindow& window, bool confirm);

  std::unique_ptr<CompositorConnection> connection;
  ToplevelList toplevels;
  DesktopWindows windows;
  WaylandCapture capture;
  // Last: its pointer is made before its keyboard (virtual_pointer.h), and both go first.
  WaylandInput input;
};

// What the services share: the session of the compositor at the helper's socket, made again
// when its connection broke and a compositor answers there again (one that died and was
// started anew, say), and the accessibility bus.
class WaylandDesktop final {
 public:
  // first: the connection createPlatform opened; bound: how long a new one may take to answer.
  WaylandDesktop(std::string socket, std::unique_ptr<CompositorConnection> first,
                 std::chrono::milliseconds bound);
  ~WaylandDesktop();

  // The session for one call. While its connection holds, the current one. Once it broke, a new
  // connection is made and, when the compositor answers it in time, a session built on it;
  // otherwise the broken one, whose calls all answer their empty values at once. A compositor
  // that takes the connection but does not answer costs the call that connected the bound, and
  // later calls nothing: they take its connection once it has answered, or connect again once it
  // broke. No attempt is made between calls: an idle helper does nothing.
  std::shared_ptr<DesktopSession> session();
  // The current session as it is, never a new one (for what must not wait on the compositor).
  std::shared_ptr<DesktopSession> currentSession();

  // The focused controls of applications, for the reads the compositor cannot answer. Wayland
  // has no root window to publish the bus on: AT_SPI_BUS_ADDRESS, else the session bus's
  // org.a11y.Bus.
  linux_os::AccessibilityBus& accessibilityBus() { return accessibilityBus_; }

 private:
  std::shared_ptr<DesktopSession> reopen(std::shared_ptr<DesktopSession> broken);

  const std::string socket_;
  const std::chrono::milliseconds bound_;
  // Before the sessions, which keep a pointer to it, and after them to go.
  linux_os::AccessibilityBus accessibilityBus_;
  std::mutex lock_;  // current_
  std::shared_ptr<DesktopSession> current_;
  std::mutex reopenLock_;                          // pending_, and one reopen at a time
  std::unique_ptr<CompositorConnection> pending_;  // connected, not answered yet
};

// The seam's ScreenCapture: the current session's capture, each grab holding its session.
class WaylandScreenCapture final : public ScreenCapture {
 public:
  explicit WaylandScreenCapture(WaylandDesktop& desktop) : desktop_(desktop) {}
  void shareableContent(Completion<ShareableContent> completion) override;
  CapturePath capturePath() override { return CapturePath::screenshot; }
  std::unique_ptr<CaptureHandle> captureScreenshot(
      const ContentFilter& filter, const CaptureConfiguration& configuration,
      Completion<std::shared_ptr<Image>> completion) override;
  std::unique_ptr<CaptureStream> createStream(const ContentFilter&,
                                              const CaptureConfiguration&) override {
    return nullptr;
  }
  void releaseIdle();

 private:
  WaylandDesktop& desktop_;
};

// The seam's EventPosting: the current session's devices, each event source holding its session.
class WaylandEventPosting final : public EventPosting {
 public:
  explicit WaylandEventPosting(WaylandDesktop& desktop) : desktop_(desktop) {}
  std::unique_ptr<EventSource> createEventSource() override;
  std::optional<Point> pointerLocation() override;
  bool isSecureEventInputEnabled() override;

 private:
  WaylandDesktop& desktop_;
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
  WaylandPlatform(std::string socket, std::unique_ptr<CompositorConnection> connection);
  Accessibility& accessibility() override { return accessibility_; }
  WindowServer& windowServer() override { return windowServer_; }
  Workspace& workspace() override { return workspace_; }
  FileSystem& fileSystem() override { return fileSystem_; }
  ScreenCapture& screenCapture() override { return screenCapture_; }
  EventPosting& eventPosting() override { return eventPosting_; }
  ProcessInfo& process() override { return process_; }
  Clock& clock() override { return clock_; }
  std::unique_ptr<ObservationMoment> beginObservationMoment() override;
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
  WaylandScreenCapture screenCapture_;
  WaylandEventPosting eventPosting_;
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
