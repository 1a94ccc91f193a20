// The running window manager's EWMH check window, confirmed in the batch of the read that needs
// it.
//
// A manager that speaks EWMH names a check window of its own on the root
// (_NET_SUPPORTING_WM_CHECK), and the window names itself in the same property. It counts only
// while it does: a manager that died leaves the root's property behind, naming a window that is
// gone (or whose id another client has been given since). The window the root named last time
// on this connection, live or not, is the guess: its own property travels in the caller's
// batch with the root's, so a manager that has not changed costs no round trip of its own.
#pragma once

#include <xcb/xcb.h>

#include <functional>

#include "platform/x11/connection/server_connection.h"

namespace velmora::platform::x11 {

struct CheckWindow {
  xcb_window_t named = XCB_WINDOW_NONE;  // what the root's property names, live or not
  xcb_window_t live = XCB_WINDOW_NONE;   // named, while it names itself; else none
};

class CheckWindowConfirmation {
 public:
  // Queued in the caller's batch; the caller flushes.
  static CheckWindowConfirmation send(ServerSession& session);
  // Collected once. When the root names another window than guessed, that window is asked in
  // one more round trip, and sendAlongside (when given) queues what the caller needs in the
  // same round trip.
  CheckWindow collect(ServerSession& session, const std::function<void()>& sendAlongside = {});
  void discard(ServerSession& session);

 private:
  bool sent_ = false;
  xcb_window_t guess_ = XCB_WINDOW_NONE;
  xcb_get_property_cookie_t rootCheck_{}, guessCheck_{};
};

}  // namespace velmora::platform::x11
