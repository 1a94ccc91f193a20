#include "platform/x11/monitor_displays.h"

#include <xcb/randr.h>

#include "platform/x11/xcb_reply.h"

namespace velmora::platform::x11 {

std::optional<std::vector<MonitorDisplay>> activeMonitors(ServerSession& session) {
  if (!session.hasRandrMonitors()) {
    return std::vector<MonitorDisplay>{{1, true,
                                        Rect{0, 0, static_cast<double>(session.screenWidth()),
                                             static_cast<double>(session.screenHeight())}}};
  }
  xcb_connection_t* c = session.connection();
  auto reply = waitReply<xcb_randr_get_monitors_reply_t>(
      c, xcb_randr_get_monitors(c, session.root(), 1), xcb_randr_get_monitors_reply);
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
