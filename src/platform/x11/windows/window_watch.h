// The window an input request's checks look at, watched while the request runs.
//
// Before each event and each typed character the checks describe the same window again. While a
// request runs, the window's structure and property changes, and its frame's, are selected on the
// connection; the server sends such an event before the reply to any later request. So once the
// reply to a later request is in (each moment reads the active window first), a look taken after
// the selection still holds exactly when no event about either window has arrived, and needs no
// requests of its own. Outside a request nothing is selected, so an idle helper is sent nothing.
//
// The focus read (focused_window.h) is watched the same way: the root's _NET_ACTIVE_WINDOW,
// _NET_SUPPORTING_WM_CHECK and _NET_SUPPORTED, and the manager's check window (gone, or no longer
// naming itself). A read sent after their selection still holds while no change to any of them
// has come in before a later reply. So is the screen saver's state, by its notifications.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/x11/connection/server_connection.h"
#include "platform/x11/windows/window_stack.h"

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

  // Selects the root's and `check`'s changes before a focus read is sent; false outside a
  // request (nothing selected).
  bool watchManager(ServerSession& session, xcb_window_t check);
  // The focus read sent after watchManager() found `check` live: it stands for later moments.
  void managerRead(ServerSession& session, xcb_window_t check);
  // Whether that read still holds, reading the events already received. Call after a reply to
  // a request sent after the changes in question.
  bool managerUnchanged(ServerSession& session);
  // A focus read stands (it may yet turn out changed).
  bool remembersManager(const ServerSession& session);

  // The saver's notifications selected before its state is asked; false outside a request or
  // without the extension.
  bool watchSaver(ServerSession& session);
  // Its state as asked after watchSaver(): it stands for later moments.
  void saverRead(ServerSession& session, bool on);
  // That state while no notification has come in (reading the events already received); empty
  // otherwise. Call after a reply to a request sent after the changes in question.
  std::optional<bool> saverUnchanged(ServerSession& session);
  bool remembersSaver(const ServerSession& session);

 private:
  void drain(ServerSession& session);
  bool touches(const ServerSession& session, const xcb_generic_event_t& event) const;
  bool touchesManager(const ServerSession& session, const xcb_generic_event_t& event) const;
  void forgetManager(ServerSession* session);
  void deselect(ServerSession& session, xcb_window_t window);

  std::mutex lock_;
  int depth_ = 0;
  std::uint64_t session_ = 0;  // serial of the session the selections are on
  xcb_window_t client_ = XCB_WINDOW_NONE;
  xcb_window_t frame_ = XCB_WINDOW_NONE;
  std::optional<ClientWindow> known_;
  bool rootSelected_ = false;
  xcb_window_t check_ = XCB_WINDOW_NONE;  // selected, and the one the focus read confirmed
  bool managerKnown_ = false;
  bool saverSelected_ = false;
  std::uint8_t saverEvent_ = 0;  // the saver's notification, as this connection numbers it
  std::optional<bool> saverOn_;
};

}  // namespace velmora::platform::x11
