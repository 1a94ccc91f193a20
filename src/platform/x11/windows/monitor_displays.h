// Displays from RandR monitors: one per monitor, the primary one the main display. Points are
// pixels on X11, so a display's bounds and its pixel size agree.
#pragma once

#include <xcb/randr.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/connection/server_connection.h"

namespace velmora::platform::x11 {

struct MonitorDisplay {
  // The monitor's name atom: it stays the same while the monitor exists, and never is 0.
  std::uint32_t id = 0;
  bool primary = false;
  Rect bounds{};
};

// The active monitors in the server's order; a server without RandR 1.5 shows its one screen as
// display 1. Empty when the server does not answer.
std::optional<std::vector<MonitorDisplay>> activeMonitors(ServerSession& session);

// activeMonitors in two halves, so that the request can travel with others; a request is
// collected or discarded once.
struct MonitorsRequest {
  bool asked = false;
  xcb_randr_get_monitors_cookie_t cookie{};
};
MonitorsRequest requestMonitors(ServerSession& session);
std::optional<std::vector<MonitorDisplay>> collectMonitors(ServerSession& session,
                                                           MonitorsRequest& request);
void discardMonitors(ServerSession& session, MonitorsRequest& request);

// True when the rectangle shares no point with any of the displays.
bool outsideEveryDisplay(const Rect& rect, const std::vector<MonitorDisplay>& monitors);

}  // namespace velmora::platform::x11
