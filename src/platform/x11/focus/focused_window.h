// Which client window has the focus, and what the running window manager says it does.
//
// A manager that speaks EWMH names a check window of its own (manager_check_window.h) and lists
// what it supports in _NET_SUPPORTED. Where it supports _NET_ACTIVE_WINDOW, that property is the
// focused window; otherwise (twm, no manager) the X input focus is. The check window is
// confirmed every time, in one batch with the focus, so a manager started, replaced or gone
// while the helper runs is seen at the next read without anything watching for it; what a
// manager supports is read again whenever its check window changes. While an input request runs,
// a window watch (window_watch.h) may stand for all of that: a read is then one cheap request,
// whose reply orders the changes the watch looks for, and a full read follows only a change.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/x11/connection/server_connection.h"
#include "platform/x11/focus/input_focus.h"
#include "platform/x11/windows/manager_check_window.h"
#include "platform/x11/windows/window_watch.h"

namespace velmora::platform::x11 {

struct ManagerSupport {
  xcb_window_t check = XCB_WINDOW_NONE;  // a live EWMH manager's check window, else none
  bool activation = false;               // _NET_ACTIVE_WINDOW: requests and the property
  bool restack = false;                  // _NET_RESTACK_WINDOW
};

struct FocusState {
  ManagerSupport support;
  // The focused client window; none when no window has the focus; empty when the server does
  // not answer.
  std::optional<xcb_window_t> window;
  // The X input focus, when the read asked for it to order the watch's events.
  std::optional<xcb_window_t> inputFocus{};
};

class FocusedWindowReader {
 public:
  explicit FocusedWindowReader(WindowWatch* watch = nullptr) : watch_(watch) {}

  // The requests of one read, in flight: those the manager seen last time needs.
  struct Read {
    bool pending = false;
    CheckWindowConfirmation check;
    std::optional<xcb_get_property_cookie_t> active;
    FocusLook focus;
    // The check window selected on the watch before this read was sent.
    std::optional<xcb_window_t> watched;
    // Only a reply to order the watch's events: the watch stands for the rest.
    std::optional<xcb_get_input_focus_cookie_t> order;
  };
  // Queued in one batch; the caller flushes. While the manager is the one seen last time (and
  // the focus on the window it was on), the replies answer in one round trip; a change costs
  // one more.
  Read send(ServerSession& session);
  FocusState collect(ServerSession& session, Read& read);
  void discard(ServerSession& session, Read& read);
  FocusState read(ServerSession& session);

 private:
  // What the manager read last on this session supports; nothing when none was live.
  ManagerSupport known(const ServerSession& session);
  Read sendFull(ServerSession& session);
  FocusState collectFull(ServerSession& session, Read& sent);

  WindowWatch* watch_;
  std::mutex lock_;
  std::uint64_t serial_ = 0;  // the session support_ was read on
  ManagerSupport support_;
  std::optional<xcb_window_t> window_;  // what the last full read on that session found
  InputFocusReader input_;
};

}  // namespace velmora::platform::x11
