// The window an input request's checks look at, watched while the request runs.
//
// Before each event and each typed character the checks describe the same window again. While a
// request runs, the window's structure and property changes, and its frame's, are selected on the
// connection; the server sends such an event before the reply to any later request. So once the
// reply to a later request is in (each moment reads the active window first), a look taken after
// the selection still holds exactly when no event about either window has arrived, and needs no
// requests of its own. Outside a request nothing is selected, so an idle helper is sent nothing.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/x11/server_connection.h"
#include "platform/x11/window_stack.h"

namespace velmora::platform::x11 {

class WindowWatch {
 public:
  // Requests nest (one source per request; a request never overlaps another, but be safe).
  void begin();
  // The last end lets go of the selections on `session` (the one still live, if any).
  void end(ServerSession* session);

  // Selects the changes of `number` and of `frame` (its frame as last seen; none for a window
  // that is its own top level), before a look at it is sent on the same connection.
  void selectBefore(ServerSession& session, xcb_window_t number, xcb_window_t frame);
  // The look sent after selectBefore(); it stands for later moments when it names the frame
  // that was selected.
  void remember(ServerSession& session, xcb_window_t number,
                const std::optional<ClientWindow>& window);
  // The remembered look at `number` when no change has come in, reading the events already
  // received; empty when there is none or something changed. Call after a reply that followed
  // the changes in question.
  std::optional<ClientWindow> unchanged(ServerSession& session, xcb_window_t number);
  // A remembered look at `number` exists (it may yet turn out changed).
  bool remembers(const ServerSession& session, xcb_window_t number);

 private:
  void drain(ServerSession& session);
  bool touches(const ServerSession& session, const xcb_generic_event_t& event) const;
  void deselect(ServerSession& session, xcb_window_t window);

  std::mutex lock_;
  int depth_ = 0;
  std::uint64_t session_ = 0;  // serial of the session the selections are on
  xcb_window_t client_ = XCB_WINDOW_NONE;
  xcb_window_t frame_ = XCB_WINDOW_NONE;
  std::optional<ClientWindow> known_;
};

}  // namespace velmora::platform::x11
