#include "platform/x11/client_pid.h"
#include "platform/x11/window_manager_requests.h"
#include "platform/x11/x11_platform.h"

namespace velmora::platform::x11 {

bool displayReachable(const std::string& displayName) {
  return ServerSession::open(displayName) != nullptr;
}

std::optional<ClientWindow> X11Desktop::window(ServerSession& session, xcb_window_t number) {
  if (auto known = snapshot_.window(session, number)) return known;
  auto fresh = describe(session, number);
  if (session.failed()) return std::nullopt;
  snapshot_.update(session, number, fresh);
  return fresh;
}

std::optional<ClientWindow> X11Desktop::describe(ServerSession& session, xcb_window_t number) {
  constexpr std::size_t rememberedTopLevels = 4096;
  xcb_window_t guess = XCB_WINDOW_NONE;
  {
    std::lock_guard guard(topLevelsLock_);
    if (const auto known = topLevels_.find(number); known != topLevels_.end())
      guess = known->second;
  }
  auto window = describeWindow(session, number, guess);
  std::lock_guard guard(topLevelsLock_);
  if (!window) {
    topLevels_.erase(number);
  } else if (window->topLevel != guess) {
    if (topLevels_.size() >= rememberedTopLevels) topLevels_.clear();
    topLevels_[number] = window->topLevel;
  }
  return window;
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
  const auto active = moment_.activeWindow(session);
  if (window) *window = active.value_or(XCB_WINDOW_NONE);
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  return ownerOf(session, *active);
}

std::optional<std::int32_t> X11Desktop::ownerOf(ServerSession& session, xcb_window_t window) {
  // A window's owner never changes: the last walk's answer serves while it is current.
  if (const auto known = snapshot_.window(session, window)) return known->ownerPid;
  return collectOwnerPid(session, requestOwnerPid(session, window));
}

}  // namespace velmora::platform::x11
