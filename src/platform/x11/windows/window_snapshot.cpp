#include "platform/x11/windows/window_snapshot.h"

#include <algorithm>

#include "platform/x11/windows/window_layers.h"

namespace velmora::platform::x11 {

bool WindowSnapshot::currentFor(const ServerSession& session) const {
  return session_ == session.serial() && std::chrono::steady_clock::now() - takenAt_ <= maxAge;
}

void WindowSnapshot::replace(const ServerSession& session, std::vector<ClientWindow> windows) {
  std::lock_guard guard(lock_);
  session_ = session.serial();
  takenAt_ = std::chrono::steady_clock::now();
  windows_ = std::move(windows);
}

void WindowSnapshot::update(const ServerSession& session, xcb_window_t number,
                            const std::optional<ClientWindow>& window) {
  std::lock_guard guard(lock_);
  if (!currentFor(session)) return;
  const auto entry = std::find_if(windows_.begin(), windows_.end(),
                                  [&](const ClientWindow& w) { return w.client == number; });
  const bool listed = window && window->onScreen() && window->layer != layer::desktop;
  if (entry == windows_.end()) {
    // A window the walk did not see: its place in the stack is unknown, so the snapshot no
    // longer describes the stack.
    if (listed) session_ = 0;
    return;
  }
  if (listed) {
    *entry = *window;
  } else {
    windows_.erase(entry);
  }
}

std::optional<std::vector<ClientWindow>> WindowSnapshot::windowsOf(const ServerSession& session,
                                                                   std::int32_t pid) {
  std::lock_guard guard(lock_);
  if (!currentFor(session)) return std::nullopt;
  std::vector<ClientWindow> owned;
  for (const auto& window : windows_) {
    if (window.ownerPid == pid) owned.push_back(window);
  }
  return owned;
}

std::optional<ClientWindow> WindowSnapshot::window(const ServerSession& session,
                                                   xcb_window_t number) {
  std::lock_guard guard(lock_);
  if (!currentFor(session)) return std::nullopt;
  for (const auto& window : windows_) {
    if (window.client == number) return window;
  }
  return std::nullopt;
}

}  // namespace velmora::platform::x11
