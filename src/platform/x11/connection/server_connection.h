// The connection to the X server, and a new one when the server went away.
//
// Every seam call takes the live session for the length of the call. A session whose socket
// failed (the server died or was restarted) is dropped; the next call connects afresh, so a
// lost server makes calls fail cleanly and a server that comes back is used again without any
// watcher running in between. A server that stalls (a grab held by another client, a stopped
// process) is not lost: its session stays, and every wait on it is bounded (xcb_reply_wait.h).
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/x11/connection/atoms.h"
#include "platform/x11/connection/bounded_open.h"
#include "platform/x11/connection/xcb_reply.h"

namespace velmora::platform::x11 {

class ServerSession {
 public:
  // Null when no server answers at displayName (empty: $DISPLAY).
  static std::shared_ptr<ServerSession> open(const std::string& displayName);
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }
  const Atoms& atoms() const { return atoms_; }
  bool hasXtest() const { return hasXtest_; }
  bool hasRandrMonitors() const { return hasRandrMonitors_; }
  bool hasClientIds() const { return hasClientIds_; }
  // The server is Xwayland: an X server inside a Wayland compositor, which holds the screen and
  // the keyboard. Its clients see one another, never the compositor's own (Wayland) windows.
  bool isXwayland() const { return isXwayland_; }
  std::uint16_t screenWidth() const { return screenWidth_; }
  // The bits of a resource id that vary within one client; the rest name the client.
  std::uint32_t resourceIdMask() const { return resourceIdMask_; }
  std::uint16_t screenHeight() const { return screenHeight_; }
  // Distinguishes sessions over the process's life (a new connection may reuse an address).
  std::uint64_t serial() const { return serial_; }
  bool failed() const { return xcb_connection_has_error(connection_) != 0; }
  // True once the server has closed its end of the socket (it died or was restarted), which the
  // connection itself learns only at its next read. One system call, no round trip.
  bool peerClosed() const;
  // The same, in one poll with other descriptors, each checked for POLLIN: alongsideReadable
  // tells whether any of them is readable (or could not be checked).
  bool peerClosed(std::span<const int> alongside, bool& alongsideReadable) const;

  // The window manager's check window the root named last time, live or not
  // (manager_check_window.h): a guess that saves a round trip, always checked against the
  // server. None when unknown.
  xcb_window_t managerCheckGuess() const { return managerCheckGuess_.load(); }
  void setManagerCheckGuess(xcb_window_t window) { managerCheckGuess_.store(window); }

  // A current server timestamp, for requests the window manager orders by time; empty when the
  // server does not answer. Serialised: it reads events off the shared connection.
  std::optional<xcb_timestamp_t> serverTime();

  // The next event already read off the connection (none is waited for), those serverTime() set
  // aside first; null when there is none. Events arrive only for what the session selected.
  Reply<xcb_generic_event_t> nextQueuedEvent();
  // True once when events had to be let go (too many set aside); a reader then assumes that
  // anything may have changed.
  bool takeLostEvents();

 private:
  explicit ServerSession(xcb_connection_t* connection);
  bool learnServer(int screenNumber);
  std::optional<bool> localServerIsXwayland();
  bool outputsNamedXwayland(xcb_randr_get_monitors_cookie_t monitors);

  xcb_connection_t* connection_;
  std::uint64_t serial_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t timeWindow_ = XCB_WINDOW_NONE;        // our own unmapped window, for serverTime
  std::deque<Reply<xcb_generic_event_t>> setAside_;  // read by serverTime, meant for others
  bool lostEvents_ = false;
  Atoms atoms_;
  bool hasXtest_ = false;
  bool hasRandrMonitors_ = false;
  bool hasClientIds_ = false;
  bool isXwayland_ = false;
  std::uint32_t resourceIdMask_ = 0;
  std::uint16_t screenWidth_ = 0;
  std::uint16_t screenHeight_ = 0;
  std::mutex eventLock_;
  std::atomic<xcb_window_t> managerCheckGuess_{XCB_WINDOW_NONE};
};

class ServerConnection {
 public:
  explicit ServerConnection(std::string displayName = "")
      : opener_([name = std::move(displayName)] { return ServerSession::open(name); }) {}

  // The live session, connecting when there is none or the last one failed; null when no server
  // answers now (a connect not answered within the bound goes on, for a later call).
  std::shared_ptr<ServerSession> session();
  // The same, after checking that the server still holds its end of the connection: for
  // answers that must describe the desktop as it is now even when nothing was sent for a while.
  std::shared_ptr<ServerSession> liveSession();
  // The check liveSession makes, alone, and in one poll with other descriptors (see
  // ServerSession::peerClosed): a session the server hung up on is dropped; none is opened.
  void checkPeer(std::span<const int> alongside, bool& alongsideReadable);

 private:
  std::shared_ptr<ServerSession> sessionLocked(bool checkPeer);

  std::mutex lock_;
  BoundedOpen<ServerSession> opener_;
  std::shared_ptr<ServerSession> current_;
};

}  // namespace velmora::platform::x11
