// Whether a window manager runs on the screen, and which X client it is.
//
// A manager redirects the root's substructure (only one client can at a time), names a check
// window (_NET_SUPPORTING_WM_CHECK, on the root and on the window itself) and owns the
// WM_S<screen> selection. EWMH managers do all three; twm only redirects. Any one of them means a
// manager runs; none of them, that the screen has no manager and its top-level windows stand for
// themselves. The manager's own windows (its frames, bars, menus, the check window) carry its
// client's resource-id base, like every resource a client creates.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/x11/connection/server_connection.h"
#include "platform/x11/windows/manager_check_window.h"

namespace velmora::platform::x11 {

struct WindowManagerIdentity {
  bool running = false;
  // The manager's resource-id base; none when no manager runs or it names no window of its own.
  std::optional<std::uint32_t> clientBase{};
  // True when the window was created by the manager itself.
  bool owns(const ServerSession& session, xcb_window_t window) const {
    return clientBase && (window & ~session.resourceIdMask()) == *clientBase;
  }
};

// The requests that tell, sent together so that they travel with a walk's or a look's first
// round; the check window is confirmed in the same round (manager_check_window.h), so that a
// manager that has not changed costs no round trip of its own.
class ManagerQuestion {
 public:
  static ManagerQuestion send(ServerSession& session);
  // Collected once; one round trip more when the root names another check window than last time.
  WindowManagerIdentity collect(ServerSession& session);
  void discard(ServerSession& session);

 private:
  bool sent_ = false;
  xcb_get_window_attributes_cookie_t rootAttributes_{};
  xcb_get_selection_owner_cookie_t selectionOwner_{};
  CheckWindowConfirmation check_;
};

}  // namespace velmora::platform::x11
