// The helper's desktop on an X server: windows, displays, the Accessibility service and the
// workspace answered through XCB (EWMH, ICCCM, RandR, X-Resource); capture and input through
// MIT-SHM, Composite, XTest and XKB (x11_io_link.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/accessibility_bus.h"
#include "platform/linux/accessibility_switch.h"
#include "platform/linux/heap_release.h"
#include "platform/linux/posix_file_system.h"
#include "platform/linux/process_facts.h"
#include "platform/platform.h"
#include "platform/x11/connection/server_connection.h"
#include "platform/x11/focus/focused_window.h"
#include "platform/x11/focus/window_activation.h"
#include "platform/x11/input/secure_input_probe.h"
#include "platform/x11/moment_memo.h"
#include "platform/x11/windows/client_pid.h"
#include "platform/x11/windows/window_snapshot.h"
#include "platform/x11/windows/window_watch.h"
#include "platform/x11/x11_io_link.h"

namespace velmora::platform::x11 {

// True when an X server answers at displayName (empty: $DISPLAY), or took the connection and
// has not answered within the bound (it stalled).
bool displayReachable(const std::string& displayName = "");

// What the services share: one connection to the server and the last walk's windows.
class X11Desktop final {
 public:
  explicit X11Desktop(std::string displayName)
      : connection_(std::move(displayName)),
        accessibilityBus_([this] { return publishedAccessibilityBus(); }) {
    moment_.join({[this] { momentBegins(); }, [this] { momentEnds(); }});
  }
  std::shared_ptr<ServerSession> session() { return connection_.session(); }
  // The session, checked to be still there (see ServerConnection::liveSession): at the call
  // outside an observation moment, once as the moment begins inside one.
  // Within an identity look, at its first check only (which the login session's may share).
  std::shared_ptr<ServerSession> liveSession();
  // The login session: once per observation moment inside one (MomentMemo), else from the login
  // session's memo, whose check an identity look makes in the same poll as the server's.
  std::optional<SessionDictionary> loginSession();
  // See Platform::beginIdentityLook; null inside an observation moment.
  std::unique_ptr<ObservationMoment> beginIdentityLook();
  WindowSnapshot& snapshot() { return snapshot_; }
  MomentMemo& moment() { return moment_; }
  // The focused controls of applications (AT-SPI), for the Accessibility reads X cannot answer.
  linux_os::AccessibilityBus& accessibilityBus() { return accessibilityBus_; }

  // One window, from the snapshot while it is current, else from the server (refreshing the
  // snapshot's entry). Empty when it is gone or the server does not answer.
  std::optional<ClientWindow> window(ServerSession& session, xcb_window_t number);
  // The on-screen windows of one process, front to back; empty when the server does not answer.
  std::optional<std::vector<ClientWindow>> windowsOf(ServerSession& session, std::int32_t pid);
  // The owner of the active window; empty when none is active or the server does not answer.
  std::optional<std::int32_t> activeWindowOwner(ServerSession& session, xcb_window_t* window);
  // The focused client window (focused_window.h), read once per observation moment.
  std::optional<xcb_window_t> activeWindow(ServerSession& session);
  // Brings the client to the front with the focus (window_activation.h); without confirm, and
  // when it has the focus already, nothing is sent. False when nothing could be sent.
  bool activate(ServerSession& session, xcb_window_t client, bool confirm);
  // Puts the client on top of its layer without focusing it.
  bool raise(ServerSession& session, xcb_window_t client);
  // Inside a moment, the secure-input probe sent ahead with the moment's other reads (its
  // replies share their round trip); empty when none was sent, and the caller then probes.
  std::optional<velmora::x11::SecureInputFacts> probedAhead();
  // The owner of any window: from the snapshot while it is current, else from the server. Inside
  // a moment the server is asked once per window, and the windows the last moment asked about
  // are asked ahead as the moment begins (the guards ask about the active and the focused window
  // before each typed character).
  std::optional<std::int32_t> ownerOf(ServerSession& session, xcb_window_t window);
  // One window afresh from the server, climbing through the frame it had last time first.
  std::optional<ClientWindow> describe(ServerSession& session, xcb_window_t number);
  // An input request runs between these (see WindowWatch).
  void watchBegin() { watch_.begin(); }
  void watchEnd();

 private:
  class IdentityLook;
  // The calling thread's open identity look on this desktop, if any.
  IdentityLook* openLook();

  // A moment's reads are sent ahead as it begins when the last moment made them too (a guard
  // repeated before each typed character asks the same), so that they share one round trip.
  void momentBegins();
  void momentEnds();

  // The accessibility bus address a desktop session published on the root window, if any.
  std::optional<std::string> publishedAccessibilityBus();

  ServerConnection connection_;
  linux_os::AccessibilityBus accessibilityBus_;
  WindowSnapshot snapshot_;
  MomentMemo moment_;
  // Touched only on the moment's thread, inside a moment.
  struct Ahead {
    std::shared_ptr<ServerSession> session;
    std::optional<FocusedWindowReader::Read> active;
    WindowLook look;
    std::optional<velmora::x11::X11SecureInputProbe::Sent> probe;
    // The probe asks no focus of its own: the active window's read orders with one.
    bool probeFocusFromActive = false;
    // The saver's state comes from the watch; or its selection preceded the probe's question.
    bool saverFromWatch = false;
    bool saverWatched = false;
    // The window the watch answers for once the active window's reply (sent ahead) is in.
    xcb_window_t watched = XCB_WINDOW_NONE;
    // The server's answer alone: a window's own claim is asked only where it has none.
    std::vector<std::pair<xcb_window_t, xcb_res_query_client_ids_cookie_t>> owners;
  } ahead_;
  WindowWatch watch_;
  FocusedWindowReader focusReader_{&watch_};
  WindowActivation activation_;
  // The moment's active window, collected when sent ahead: its reply orders the watch's events.
  void syncActive(ServerSession& session);
  // The root's child that held the window last time it was described; none when unknown.
  xcb_window_t likelyTopLevel(xcb_window_t number);
  std::optional<xcb_window_t> momentActive_;
  std::optional<xcb_window_t> momentInputFocus_;  // from the same reply, when it asked
  bool activeReadNow_ = false, activeReadLast_ = false;
  bool probedNow_ = false, probedLast_ = false;
  // The owners the server told this moment (inside a moment, on the session it is on), and the
  // windows the last one asked about: a few, sent ahead (a moment that asks about many is not).
  std::map<xcb_window_t, std::optional<std::int32_t>> momentOwners_;
  std::vector<xcb_window_t> ownersAskedLast_;
  static constexpr std::size_t ownersAheadLimit = 4;
  // The probe's window lives on the session it was made on, which it keeps open.
  struct Prober {
    std::shared_ptr<ServerSession> session;
    std::unique_ptr<velmora::x11::X11SecureInputProbe> probe;
    ~Prober() { probe.reset(); }
  } prober_;
  xcb_window_t lookedNow_ = XCB_WINDOW_NONE, lookedLast_ = XCB_WINDOW_NONE;
  // The root's child last seen holding each window: a guess that saves a round trip per look,
  // always checked against the server. Kept small; forgotten whole when full.
  std::mutex topLevelsLock_;
  std::map<xcb_window_t, xcb_window_t> topLevels_;
};

class X11WindowServer final : public WindowServer {
 public:
  explicit X11WindowServer(X11Desktop& desktop) : desktop_(desktop) {}
  std::optional<std::vector<WindowEntry>> onScreenWindows() override;
  std::optional<std::vector<WindowEntry>> windowIncluding(std::uint32_t number) override;
  std::int64_t modalPanelWindowLevel() override;
  std::optional<std::uint32_t> activeDisplayCount() override;
  std::optional<std::vector<std::uint32_t>> activeDisplayList(std::uint32_t maxDisplays) override;
  std::uint32_t mainDisplayId() override;
  Rect displayBounds(std::uint32_t displayId) override;
  std::uint64_t displayPixelsWide(std::uint32_t displayId) override;
  std::uint64_t displayPixelsHigh(std::uint32_t displayId) override;
  std::optional<SessionDictionary> currentSessionDictionary() override;
  bool preflightScreenCaptureAccess() override;

 private:
  X11Desktop& desktop_;
};

class X11Accessibility final : public Accessibility {
 public:
  explicit X11Accessibility(X11Desktop& desktop) : desktop_(desktop) {}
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
  X11Desktop& desktop_;
};

class X11Workspace final : public Workspace {
 public:
  X11Workspace(X11Desktop& desktop, X11IoLink& io, FileSystem& files)
      : desktop_(desktop), io_(io), files_(files) {}
  std::optional<std::int32_t> frontmostApplicationPid() override;
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  void activateIgnoringOtherApps(std::int32_t pid, std::uint32_t windowNumber) override;
  void openApplication(const std::string& bundlePath, const OpenConfiguration& configuration,
                       Completion<std::int32_t> completion) override;
  double doubleClickInterval() override;

 private:
  X11Desktop& desktop_;
  X11IoLink& io_;
  FileSystem& files_;
};

class X11Platform final : public Platform {
 public:
  explicit X11Platform(std::string displayName = "")
      : desktop_(displayName),
        io_(displayName, desktop_),
        accessibility_(desktop_),
        windowServer_(desktop_),
        workspace_(desktop_, io_, fileSystem_),
        screenCapture_(io_),
        eventPosting_(io_) {
    // Connected now, so that window contents are kept (Composite redirection) from the start.
    io_.session();
  }
  Accessibility& accessibility() override { return accessibility_; }
  WindowServer& windowServer() override { return windowServer_; }
  Workspace& workspace() override { return workspace_; }
  FileSystem& fileSystem() override { return fileSystem_; }
  ScreenCapture& screenCapture() override { return screenCapture_; }
  EventPosting& eventPosting() override { return eventPosting_; }
  ProcessInfo& process() override { return process_; }
  Clock& clock() override { return clock_; }
  std::unique_ptr<ObservationMoment> beginObservationMoment() override {
    return desktop_.moment().begin();
  }
  std::unique_ptr<ObservationMoment> beginIdentityLook() override {
    return desktop_.beginIdentityLook();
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
  X11Desktop desktop_;
  X11IoLink io_;
  X11Accessibility accessibility_;
  X11WindowServer windowServer_;
  X11Workspace workspace_;
  X11Capture screenCapture_;
  X11Input eventPosting_;
  linux_os::LinuxProcessInfo process_;
  linux_os::MonotonicClock clock_;
};

}  // namespace velmora::platform::x11
