// The windows on the X server as the operations see them: one per application window, front to
// back.
//
// A window manager reparents each client window into a frame of its own, however deep; the root's
// children are then frames (override-redirect ones too, under fluxbox, icewm and i3), the
// manager's own windows and the override-redirect windows of clients (menus, tooltips). The
// client inside a frame is the window carrying WM_STATE; it is the window the number names,
// because that is the window EWMH requests and other clients speak of. The manager's own windows
// are never application windows. With no manager at all, each mapped top-level window that is
// not override-redirect is an application window by itself. Every request of a walk is sent
// before any reply is awaited, so a walk costs a few round trips whatever the number of windows.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/connection/server_connection.h"

namespace velmora::platform::x11 {

struct ClientWindow {
  xcb_window_t client = XCB_WINDOW_NONE;    // the number reported
  xcb_window_t topLevel = XCB_WINDOW_NONE;  // the root's child holding it (its frame, or itself)
  bool overrideRedirect = false;
  bool managed = false;  // the client carries WM_STATE
  std::optional<std::int32_t> ownerPid{};
  std::optional<std::string> name{};
  std::int64_t layer = 0;
  bool viewable = false;   // the frame and the client are both mapped and viewable
  bool minimized = false;  // _NET_WM_STATE_HIDDEN or ICCCM Iconic
  bool onDisplays = true;  // its bounds meet at least one display (RandR monitor)
  bool onScreen() const { return viewable && !minimized && onDisplays; }
  // The frame's rectangle: decorations included, a client-side shadow margin excluded.
  std::optional<Rect> bounds{};
  friend bool operator==(const ClientWindow&, const ClientWindow&) = default;
};

// Application windows front to back, desktop elements left out; with onScreenOnly, only those
// that are viewable and not minimized. Empty when the server does not answer.
// ownersSeen, when given, is told the owners of the clients the window manager lists as soon as
// the server has named them, while the rest of the walk is still under way.
using OwnersSeen = std::function<void(const std::vector<std::int32_t>& pids)>;
// A manager maps a new client's frame (and sets WM_STATE) before it lists the client in
// _NET_CLIENT_LIST, and under load the list lags by many milliseconds. A listing leaves such a
// frame out (it may be half set up); a guard, which must see every window the server shows now,
// has the manager's unlisted top-levels searched for a client, as with a manager that lists none.
enum class UnlistedFrames { skipped, searched };
std::optional<std::vector<ClientWindow>> walkWindowStack(
    ServerSession& session, bool onScreenOnly, const OwnersSeen& ownersSeen = {},
    UnlistedFrames unlisted = UnlistedFrames::skipped);

// One window by its number, whatever its state. Empty when it is gone or is no application
// window (a frame, a window inside a client), or when the server does not answer.
// likelyTopLevel, the root's child that held the window before, is asked about in the same round
// as the window itself: when it still holds it, one round trip describes the window.
std::optional<ClientWindow> describeWindow(ServerSession& session, xcb_window_t number,
                                           xcb_window_t likelyTopLevel = XCB_WINDOW_NONE);

// describeWindow in two halves, so that its requests can travel with others: the requests queued
// (the caller flushes), then their replies collected (or thrown away). A look is collected or
// discarded at most once, on the session it was sent on.
class WindowLook {
 public:
  WindowLook();
  WindowLook(WindowLook&&) noexcept;
  WindowLook& operator=(WindowLook&&) noexcept;
  ~WindowLook();
  bool pending() const { return parts_ != nullptr; }
  xcb_window_t number() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  friend WindowLook sendWindowLook(ServerSession&, xcb_window_t, xcb_window_t);
  friend std::optional<ClientWindow> collectWindowLook(ServerSession&, WindowLook&);
  friend void discardWindowLook(ServerSession&, WindowLook&);
};

WindowLook sendWindowLook(ServerSession& session, xcb_window_t number,
                          xcb_window_t likelyTopLevel = XCB_WINDOW_NONE);
std::optional<ClientWindow> collectWindowLook(ServerSession& session, WindowLook& look);
void discardWindowLook(ServerSession& session, WindowLook& look);

}  // namespace velmora::platform::x11
