// Which process owns a window: the X server's own answer, not what the client says of itself.
#pragma once

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/x11/server_connection.h"
#include "platform/x11/window_properties.h"

namespace velmora::platform::x11 {

// One owner lookup in flight: the X-Resource client id query (local clients' pid, as the server
// knows it from the socket) and _NET_WM_PID, which a client may omit or forge.
struct OwnerPidRequest {
  bool askedServer = false;
  xcb_res_query_client_ids_cookie_t clientIds{};
  xcb_get_property_cookie_t netWmPid{};
};

OwnerPidRequest requestOwnerPid(ServerSession& session, xcb_window_t window);

// The two halves apart, for walks that ask for _NET_WM_PID only where the server had no answer.
struct ServerPidAnswer {
  bool answered = false;  // the server knows the client's pid (it is local)
  std::optional<std::int32_t> pid{};
};
std::optional<xcb_res_query_client_ids_cookie_t> requestServerPid(ServerSession& session,
                                                                  xcb_window_t window);
ServerPidAnswer collectServerPid(ServerSession& session,
                                 const std::optional<xcb_res_query_client_ids_cookie_t>& cookie);
std::optional<std::int32_t> declaredPid(const xcb_get_property_reply_t* netWmPid);

// The owners of many windows in one request: the server answers once per client, naming the
// client by its resource base, which every window id it created shares. Each request() is one
// query of its own (a gone window fails only its own), collected together.
class ServerPidBatch {
 public:
  void request(ServerSession& session, const std::vector<xcb_window_t>& windows);
  void collect(ServerSession& session);
  ServerPidAnswer answerFor(const ServerSession& session, xcb_window_t window) const;
  // The distinct pids collected so far.
  std::vector<std::int32_t> pids() const;

 private:
  std::vector<xcb_res_query_client_ids_cookie_t> cookies_;
  std::map<std::uint32_t, std::optional<std::int32_t>> pidOfClient_;  // resource base to pid
};

// The server's pid when it has one for the window's client. _NET_WM_PID counts only when the
// server cannot answer at all (no X-Resource 1.2, or a client that is not local), never against
// an answer it gave.
std::optional<std::int32_t> collectOwnerPid(ServerSession& session, const OwnerPidRequest& request);

}  // namespace velmora::platform::x11
