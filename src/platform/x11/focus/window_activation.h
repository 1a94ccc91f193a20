// Bringing a client window to the front with the focus, the way the running manager allows.
//
// - A manager that supports _NET_ACTIVE_WINDOW is asked, as a pager asks (window_manager_requests).
//   One that lets the request pass without focusing the window (dwm marks it urgent, and takes
//   the focus back from a client that grabs it) is then told the pointer entered the window,
//   which a manager whose focus follows the pointer answers by focusing it, and the window is
//   given the input focus the ICCCM way. A manager seen doing that is asked that way from then
//   on (until another manager runs), so its windows are not marked urgent on every request.
// - Otherwise (twm, no manager at all) the window is raised and given the focus the ICCCM way.
//
// Nothing runs between requests: a request waits only for its own confirmation, briefly.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/x11/connection/server_connection.h"
#include "platform/x11/focus/focused_window.h"

namespace velmora::platform::x11 {

class WindowActivation {
 public:
  using ReadFocus = std::function<FocusState()>;
  // now: the focus as read just before. With confirm, a request to an EWMH manager is followed
  // until the window is focused (up to confirmWait), and by the fallback when it is not. False
  // when nothing could be sent.
  bool activate(ServerSession& session, xcb_window_t client, const FocusState& now,
                const ReadFocus& read, bool confirm);
  // On top of its layer without the focus: _NET_RESTACK_WINDOW where the manager supports it,
  // else a restack asked of the server the ICCCM way (input_focus.h).
  bool raise(ServerSession& session, xcb_window_t client, const ManagerSupport& support);

 private:
  bool ignoresActivation(const ServerSession& session, const ManagerSupport& support);
  bool focusWithoutManager(ServerSession& session, xcb_window_t client, bool crossing);

  std::mutex lock_;
  std::uint64_t serial_ = 0;
  xcb_window_t ignoring_ = XCB_WINDOW_NONE;  // the check window of a manager seen ignoring
};

}  // namespace velmora::platform::x11
