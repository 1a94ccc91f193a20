// The capture and input adapters declared in x11_io_link.h: the engines of capture/ and input/ fed
// from the desktop (its window walk, the RandR monitors, the protected-program classification).

#include <xcb/composite.h>
#include <xcb/screensaver.h>
#include <xcb/shm.h>
#include <xcb/xtest.h>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "platform/linux/focus_moving_press.h"
#include "platform/linux/protected_processes.h"
#include "platform/x11/input/xsettings_double_click.h"
#include "platform/x11/windows/client_pid.h"
#include "platform/x11/windows/monitor_displays.h"
#include "platform/x11/windows/window_stack.h"
#include "platform/x11/x11_io_link.h"
#include "platform/x11/x11_platform.h"

namespace velmora::platform::x11 {
namespace {

xcb_screen_t* screenOf(xcb_connection_t* connection, int screenNumber) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data : nullptr;
}

std::optional<ShareableContent> currentContent(X11Desktop& desktop) {
  const auto session = desktop.session();
  if (!session) return std::nullopt;
  const auto monitors = activeMonitors(*session);
  auto windows = walkWindowStack(*session, true);
  if (!monitors || !windows) return std::nullopt;
  ShareableContent content;
  for (const auto& monitor : *monitors) content.displays.push_back(monitor.id);
  for (const auto& window : *windows) {
    content.windows.push_back({window.client, window.ownerPid});
  }
  desktop.snapshot().replace(*session, std::move(*windows));
  return content;
}

std::optional<Rect> displayArea(X11Desktop& desktop, std::uint32_t displayId) {
  const auto session = desktop.session();
  if (!session) return std::nullopt;
  const auto monitors = activeMonitors(*session);
  if (!monitors) return std::nullopt;
  for (const auto& monitor : *monitors) {
    if (monitor.id == displayId) return monitor.bounds;
  }
  return std::nullopt;
}

// The window as the list just gave it (the snapshot while current): the capture shows the very
// bounds the list reported, read from the top-level the walk found holding the window.
std::optional<velmora::x11::WindowArea> windowArea(X11Desktop& desktop, std::uint32_t number) {
  const auto session = desktop.session();
  if (!session) return std::nullopt;
  const auto window = desktop.window(*session, number);
  if (!window || !window->bounds || window->topLevel == XCB_WINDOW_NONE) return std::nullopt;
  return velmora::x11::WindowArea{window->topLevel, *window->bounds};
}

bool isProtected(X11Desktop& desktop, std::int32_t pid) {
  const auto process = desktop.moment().process(pid);
  return process && linux_os::isProtectedProcess(*process);
}

// On Xwayland the compositor holds the keyboard and may give it to a Wayland window the X
// server never sees; the X focus then stays where it was, or goes to none or PointerRoot (where
// keys reach the X window under the pointer). The keyboard is taken to be an X window's only
// while the compositor's window manager names that client active and the X focus is in it.
bool compositorFocusedX(X11Desktop& desktop, ServerSession& session, xcb_window_t focus,
                        std::optional<std::int32_t> focusOwner) {
  if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == session.root()) {
    return false;
  }
  const auto active = desktop.activeWindow(session);
  if (!active || *active == XCB_WINDOW_NONE) return false;
  if (*active == focus) return true;
  // A toolkit may focus a window of its own inside the one the manager activated.
  const auto activeOwner = desktop.ownerOf(session, *active);
  return focusOwner && activeOwner && *focusOwner == *activeOwner;
}

velmora::x11::ProtectedPresence presenceOfProtected(X11Desktop& desktop,
                                                    const velmora::x11::SecureInputFacts& facts) {
  velmora::x11::ProtectedPresence presence;
  const auto session = desktop.session();
  if (!session) return presence;
  const xcb_window_t focus = facts.focus;
  // Which windows are mapped matters only beside a grab; the walk is skipped without one. A
  // prompter grabs as soon as its window shows, before the manager lists it: the walk searches
  // the frames the manager has not listed yet too.
  const auto windows = facts.keyboardGrabbed
                           ? walkWindowStack(*session, true, {}, UnlistedFrames::searched)
                           : std::nullopt;
  if (windows) {
    for (const auto& window : *windows) {
      if (window.ownerPid && isProtected(desktop, *window.ownerPid)) {
        presence.windowMapped = true;
        break;
      }
    }
  }
  const bool focusOnWindow =
      focus != XCB_NONE && focus != XCB_INPUT_FOCUS_POINTER_ROOT && focus != session->root();
  std::optional<std::int32_t> focusOwner;
  if (focusOnWindow) {
    focusOwner = desktop.ownerOf(*session, focus);
    presence.holdsFocus = focusOwner && isProtected(desktop, *focusOwner);
  }
  if (session->isXwayland())
    presence.keyboardUnseen = !compositorFocusedX(desktop, *session, focus, focusOwner);
  return presence;
}

// Keeps the session its inner handle or source was made on alive for as long as they are.
class HeldCapture final : public CaptureHandle {
 public:
  HeldCapture(std::shared_ptr<IoSession> io, std::unique_ptr<CaptureHandle> inner)
      : io_(std::move(io)), inner_(std::move(inner)) {}

 private:
  std::shared_ptr<IoSession> io_;  // declared first: outlives inner_
  std::unique_ptr<CaptureHandle> inner_;
};

class HeldSource final : public EventSource {
 public:
  HeldSource(std::shared_ptr<IoSession> io, std::unique_ptr<EventSource> inner, X11Desktop& desktop,
             std::shared_ptr<ServerSession> text)
      : io_(std::move(io)), inner_(std::move(inner)), desktop_(desktop), text_(std::move(text)) {
    desktop_.watchBegin();
    desktop_.accessibilityBus().requestBegins();
  }
  ~HeldSource() override {
    // Text left queued behind the last character's checks goes out now.
    if (text_) velmora::x11::flushWhenWritable(text_->connection());
    desktop_.accessibilityBus().requestEnds();
    desktop_.watchEnd();
  }
  bool post(const InputEvent& event) override {
    if (!inner_->post(event)) return false;
    if (linux_os::pressMayMoveFocus(event)) awaitHandled();
    return true;
  }
  void prepareText(std::u16string_view units) override { inner_->prepareText(units); }

 private:
  // A key or a click may move the focus (a Tab into a password entry): the next character's
  // checks must see where it went, so the application's focus report is waited for, bounded.
  // Skipped for applications not on the accessibility bus, which report nothing.
  void awaitHandled() {
    auto& bus = desktop_.accessibilityBus();
    if (bus.tracking()) {
      bus.awaitPressHandled(std::chrono::steady_clock::now() + linux_os::kPressHandledBound);
    }
  }

  std::shared_ptr<IoSession> io_;
  std::unique_ptr<EventSource> inner_;
  X11Desktop& desktop_;
  std::shared_ptr<ServerSession> text_;  // the connection typed text goes out on, kept open
};

}  // namespace

std::shared_ptr<IoSession> IoSession::open(const std::string& displayName, X11Desktop& desktop) {
  std::shared_ptr<IoSession> io(new IoSession());
  io->connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &io->screenNumber);
  if (io->failed()) return nullptr;
  xcb_screen_t* screen = screenOf(io->connection, io->screenNumber);
  if (!screen) return nullptr;
  // The adapters look up their extensions, which XCB waits for without a bound: asked for at
  // once, with a bounded round trip behind them, so that a server that does not answer fails
  // the open instead of holding it (the keyboard makes its own round trip before XKB's setup).
  for (xcb_extension_t* extension :
       {&xcb_test_id, &xcb_shm_id, &xcb_composite_id, &xcb_screensaver_id}) {
    xcb_prefetch_extension_data(io->connection, extension);
  }
  if (!waitReply<xcb_get_input_focus_reply_t>(io->connection, xcb_get_input_focus(io->connection),
                                              xcb_get_input_focus_reply)) {
    return nullptr;
  }
  io->capture = std::make_unique<velmora::x11::X11ScreenCapture>(
      io->connection, screen,
      velmora::x11::CaptureSources{
          [&desktop] { return currentContent(desktop); },
          [&desktop](std::uint32_t id) { return displayArea(desktop, id); },
          [&desktop](std::uint32_t id) { return windowArea(desktop, id); }});
  io->posting = std::make_unique<velmora::x11::X11EventPosting>(
      io->connection, screen,
      velmora::x11::InputSources{[&desktop](const velmora::x11::SecureInputFacts& facts) {
        return presenceOfProtected(desktop, facts);
      }});
  if (io->failed()) return nullptr;
  return io;
}

IoSession::~IoSession() {
  posting.reset();
  capture.reset();
  if (connection) {
    velmora::x11::forgetConnection(connection);
    xcb_disconnect(connection);
  }
}

std::shared_ptr<IoSession> X11IoLink::session() {
  std::lock_guard guard(lock_);
  if (current_ && current_->failed()) current_.reset();
  // A stalled server whose socket is full takes no more requests; the session is kept for when
  // it answers again.
  if (current_ && velmora::x11::connectionBlocked(current_->connection)) return nullptr;
  if (!current_) current_ = opener_.session(velmora::x11::defaultReplyBound);
  return current_;
}

std::shared_ptr<IoSession> X11IoLink::existingSession() {
  std::lock_guard guard(lock_);
  return current_;
}

void X11Capture::releaseIdle() {
  if (const auto io = link_.existingSession()) io->capture->releaseIdle();
}

void X11Capture::shareableContent(Completion<ShareableContent> completion) {
  const auto io = link_.session();
  if (!io) {
    completion(std::nullopt,
               std::make_exception_ptr(std::runtime_error("X server did not answer")));
    return;
  }
  io->capture->shareableContent(std::move(completion));
}

std::unique_ptr<CaptureHandle> X11Capture::captureScreenshot(
    const ContentFilter& filter, const CaptureConfiguration& configuration,
    Completion<std::shared_ptr<Image>> completion) {
  auto io = link_.session();
  if (!io) return nullptr;
  // Never a grab on Xwayland (see preflightScreenCaptureAccess): it would not show the screen.
  if (const auto desktop = link_.desktop().session(); !desktop || desktop->isXwayland()) {
    return nullptr;
  }
  auto inner = io->capture->captureScreenshot(filter, configuration, std::move(completion));
  if (!inner) return nullptr;
  return std::make_unique<HeldCapture>(std::move(io), std::move(inner));
}

std::unique_ptr<EventSource> X11Input::createEventSource() {
  auto io = link_.session();
  if (!io) return nullptr;
  // Typed text goes out on the connection the checks read on, in one write with the next
  // character's checks, which the server then answers after it has taken the text.
  auto text = link_.desktop().session();
  if (text && !text->hasXtest()) text.reset();
  auto inner = io->posting->createEventSourceTypingOn(text ? text->connection() : nullptr);
  if (!inner) return nullptr;
  // While the request runs, the window its checks look at is watched.
  return std::make_unique<HeldSource>(std::move(io), std::move(inner), link_.desktop(),
                                      std::move(text));
}

std::optional<Point> X11Input::pointerLocation() {
  const auto io = link_.session();
  if (!io) return std::nullopt;
  return io->posting->pointerLocation();
}

bool X11Input::isSecureEventInputEnabled() {
  const auto io = link_.session();
  if (!io) return false;
  if (const auto facts = link_.desktop().probedAhead())
    return io->posting->secureInputGiven(*facts);
  return io->posting->isSecureEventInputEnabled();
}

// The settings manager's value, read afresh (the user may change it); 0.4 s without one.
double X11Workspace::doubleClickInterval() {
  const auto io = io_.session();
  if (!io) return 0.4;
  const auto time = velmora::x11::doubleClickTime(io->connection, io->screenNumber);
  return static_cast<double>(time.count()) / 1000.0;
}

}  // namespace velmora::platform::x11
