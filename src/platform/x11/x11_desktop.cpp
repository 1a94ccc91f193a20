#include "platform/x11/client_pid.h"
#include "platform/x11/window_manager_requests.h"
#include "platform/x11/x11_platform.h"

namespace velmora::platform::x11 {

bool displayReachable(const std::string& displayName) {
  return ServerSession::open(displayName) != nullptr;
}

std::optional<ClientWindow> X11Desktop::window(ServerSession& session, xcb_window_t number) {
  if (auto known = snapshot_.window(session, number)) return known;
  auto fresh = describeWindow(session, number);
  if (session.failed()) return std::nullopt;
  snapshot_.update(session, number, fresh);
  return fresh;
}

std::optional<std::vector<ClientWindow>> X11Desktop::windowsOf(ServerSession& session,
                                                               std::int32_t pid) {
  if (auto known = snapshot_.windowsOf(session, pid)) return known;
  auto windows = walkWindowStack(session, true);
  if (!windows) return std::nullopt;
  snapshot_.replace(session, *windows);
  std::erase_if(*windows, [&](const ClientWindow& w) { return w.ownerPid != pid; });
  return windows;
}

std::optional<std::int32_t> X11Desktop::activeWindowOwner(ServerSession& session,
                                                          xcb_window_t* window) {
  const auto active = activeWindow(session);
  if (window) *window = active.value_or(XCB_WINDOW_NONE);
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  // A window's owner never changes: the last walk's answer serves while it is current.
  if (const auto known = snapshot_.window(session, *active)) return known->ownerPid;
  return collectOwnerPid(session, requestOwnerPid(session, *active));
}

}  // namespace velmora::platform::x11
