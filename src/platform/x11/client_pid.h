// Which process owns a window: the X server's own answer, not what the client says of itself.
#pragma once

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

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

// The server's pid when it has one for the window's client. _NET_WM_PID counts only when the
// server cannot answer at all (no X-Resource 1.2, or a client that is not local), never against
// an answer it gave.
std::optional<std::int32_t> collectOwnerPid(ServerSession& session, const OwnerPidRequest& request);

}  // namespace velmora::platform::x11
