// What the window manager is asked to do, and what it says is active (EWMH root messages).
#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "platform/x11/connection/server_connection.h"

namespace velmora::platform::x11 {

// _NET_ACTIVE_WINDOW of the root: the focused client window; none when nothing is active.
// Empty optional when the server does not answer.
std::optional<xcb_window_t> activeWindow(ServerSession& session);
// The same in two halves, so that the request can travel with others.
xcb_get_property_cookie_t requestActiveWindow(ServerSession& session);
std::optional<xcb_window_t> collectActiveWindow(ServerSession& session,
                                                xcb_get_property_cookie_t cookie);

// Asks the window manager to activate the window (raise, focus, switch to its desktop,
// un-minimize), as a pager does, with a current server timestamp so focus-stealing prevention
// orders it correctly. False when the request could not be sent.
bool requestActivation(ServerSession& session, xcb_window_t window);

// Asks the window manager to put the window on top of its stacking layer without focusing it.
bool requestRaise(ServerSession& session, xcb_window_t window);

// Tells the window manager, and only it, that the pointer entered the window: an EnterNotify
// sent to the root for those who select crossings there (a manager does; applications select
// them on their own windows). A manager whose focus follows the pointer answers by focusing the
// window (dwm, which lets _NET_ACTIVE_WINDOW requests only mark a window urgent). The pointer
// does not move and the application sees nothing.
bool requestFocusByCrossing(ServerSession& session, xcb_window_t window);

}  // namespace velmora::platform::x11
