// The X input focus, the ICCCM way: which client window holds it, and handing it to a client.
// What a window manager without EWMH activation (twm), or no manager at all, leaves to clients.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/x11/connection/server_connection.h"

namespace velmora::platform::x11 {

// GetInputFocus, and a look at the window the focus was on last time (its parent and WM_STATE),
// in one round: while the focus stays on that window, the reply confirms the client it belongs
// to and no further request is needed.
struct FocusLook {
  bool pending = false;
  xcb_get_input_focus_cookie_t focus{};
  xcb_window_t guess = XCB_WINDOW_NONE;
  xcb_query_tree_cookie_t guessTree{};
  xcb_get_property_cookie_t guessState{};
};

class InputFocusReader {
 public:
  // The requests queued; the caller flushes.
  FocusLook send(ServerSession& session);
  // The client window holding the focus: the window with WM_STATE at or above the focus window,
  // else the one inside the top-level holding it (the focus is on a frame), else that top-level
  // (no manager marks clients). None when the focus is on no window (None, PointerRoot, the
  // root); empty when the server does not answer.
  std::optional<xcb_window_t> collect(ServerSession& session, FocusLook& look);
  void discard(ServerSession& session, FocusLook& look);

 private:
  // The last focus window and the client it belongs to, trusted while its parent and WM_STATE
  // are unchanged.
  struct Known {
    std::uint64_t serial = 0;
    xcb_window_t focus = XCB_WINDOW_NONE;
    xcb_window_t parent = XCB_WINDOW_NONE;
    bool managed = false;
    xcb_window_t client = XCB_WINDOW_NONE;
  };
  std::mutex lock_;
  Known known_;
};

// Gives a viewable client the focus as its ICCCM input model asks: SetInputFocus unless its
// WM_HINTS refuse input, and WM_TAKE_FOCUS when its WM_PROTOCOLS list it, both with a current
// server timestamp. False when the window takes no focus this way or the server does not answer.
bool giveInputFocus(ServerSession& session, xcb_window_t client);

// Asks for the client to be put above its siblings: applied by the server when no manager
// redirects the root's children, else passed to the manager as a ConfigureRequest (ICCCM's way
// to ask for a restack; twm raises the frame). Lowers nothing.
bool raiseClient(ServerSession& session, xcb_window_t client);

}  // namespace velmora::platform::x11
