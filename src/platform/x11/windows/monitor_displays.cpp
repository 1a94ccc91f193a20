#include "platform/x11/windows/monitor_displays.h"

#include <xcb/randr.h>

#include "platform/x11/connection/xcb_reply.h"

namespace velmora::platform::x11 {

std::optional<std::vector<MonitorDisplay>> activeMonitors(ServerSession& session) {
  auto request = requestMonitors(session);
  return collectMonitors(session, request);
}

MonitorsRequest requestMonitors(ServerSession& session) {
  if (!session.hasRandrMonitors()) return {};
  return MonitorsRequest{true, xcb_randr_get_monitors(session.connection(), session.root(), 1)};
}

void discardMonitors(ServerSession& session, MonitorsRequest& request) {
  if (request.asked) xcb_discard_reply(session.connection(), request.cookie.sequence);
  request.asked = false;
}

bool outsideEveryDisplay(const Rect& rect, const std::vector<MonitorDisplay>& monitors) {
  for (const auto& monitor : monitors) {
    const Rect& m = monitor.bounds;
    if (rect.x < m.x + m.width && m.x < rect.x + rect.width && rect.y < m.y + m.height &&
        m.y < rect.y + rect.height) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<MonitorDisplay>> collectMonitors(ServerSession& session,
                                                           MonitorsRequest& request) {
  if (!request.asked) {
    return std::vector<MonitorDisplay>{{1, true,
                                        Rect{0, 0, static_cast<double>(session.screenWidth()),
                                             static_cast<double>(session.screenHeight())}}};
  }
  request.asked = false;
  xcb_connection_t* c = session.connection();
  auto reply =
      waitReply<xcb_randr_get_monitors_reply_t>(c, request.cookie, xcb_randr_get_monitors_reply);
  if (!reply) return std::nullopt;
  std::vector<MonitorDisplay> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const auto* info = it.data;
    if (info->name == XCB_ATOM_NONE || info->width == 0 || info->height == 0) continue;
    monitors.push_back(
        MonitorDisplay{info->name, info->primary != 0,
                       Rect{static_cast<double>(info->x), static_cast<double>(info->y),
                            static_cast<double>(info->width), static_cast<double>(info->height)}});
  }
  return monitors;
}

}  // namespace velmora::platform::x11
