#include <algorithm>

#include "platform/x11/windows/monitor_displays.h"
#include "platform/x11/windows/window_layers.h"
#include "platform/x11/x11_platform.h"

namespace velmora::platform::x11 {

namespace {
WindowEntry entryOf(const ClientWindow& window) {
  WindowEntry entry;
  entry.number = window.client;
  entry.ownerPid = window.ownerPid;
  // The owner's name is left to the running application (its process or bundle name).
  entry.name = window.name;
  entry.layer = window.layer;
  entry.isOnscreen = window.onScreen();
  entry.bounds = window.bounds;
  return entry;
}

std::optional<MonitorDisplay> monitorById(X11Desktop& desktop, std::uint32_t id) {
  const auto session = desktop.session();
  if (!session) return std::nullopt;
  const auto monitors = activeMonitors(*session);
  if (!monitors) return std::nullopt;
  for (const auto& monitor : *monitors) {
    if (monitor.id == id) return monitor;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::vector<WindowEntry>> X11WindowServer::onScreenWindows() {
  const auto session = desktop_.session();
  if (!session) return std::nullopt;
  // Inside a moment (a listing), each owner's process is read while the server still describes
  // the windows; the rows then find it read.
  const auto readOwners = [this](const std::vector<std::int32_t>& pids) {
    for (const auto pid : pids) desktop_.moment().process(pid);
  };
  auto windows = walkWindowStack(
      *session, true, desktop_.moment().inMoment() ? OwnersSeen(readOwners) : OwnersSeen());
  if (!windows) return std::nullopt;
  std::vector<WindowEntry> entries;
  entries.reserve(windows->size());
  for (const auto& window : *windows) entries.push_back(entryOf(window));
  desktop_.snapshot().replace(*session, std::move(*windows));
  return entries;
}

std::optional<std::vector<WindowEntry>> X11WindowServer::windowIncluding(std::uint32_t number) {
  const auto session = desktop_.session();
  if (!session) return std::nullopt;
  const auto window = desktop_.describe(*session, number);
  if (session->failed()) return std::nullopt;
  desktop_.snapshot().update(*session, number, window);
  if (!window) return std::vector<WindowEntry>{};
  return std::vector<WindowEntry>{entryOf(*window)};
}

std::int64_t X11WindowServer::modalPanelWindowLevel() { return layer::modalPanel; }

std::optional<std::uint32_t> X11WindowServer::activeDisplayCount() {
  const auto session = desktop_.session();
  if (!session) return std::nullopt;
  const auto monitors = activeMonitors(*session);
  if (!monitors) return std::nullopt;
  return static_cast<std::uint32_t>(monitors->size());
}

std::optional<std::vector<std::uint32_t>> X11WindowServer::activeDisplayList(
    std::uint32_t maxDisplays) {
  const auto session = desktop_.session();
  if (!session) return std::nullopt;
  const auto monitors = activeMonitors(*session);
  if (!monitors) return std::nullopt;
  std::vector<std::uint32_t> ids;
  for (const auto& monitor : *monitors) {
    if (ids.size() >= maxDisplays) break;
    ids.push_back(monitor.id);
  }
  return ids;
}

std::uint32_t X11WindowServer::mainDisplayId() {
  const auto session = desktop_.session();
  if (!session) return 0;
  const auto monitors = activeMonitors(*session);
  if (!monitors || monitors->empty()) return 0;
  const auto primary = std::find_if(monitors->begin(), monitors->end(),
                                    [](const MonitorDisplay& m) { return m.primary; });
  return primary != monitors->end() ? primary->id : monitors->front().id;
}

Rect X11WindowServer::displayBounds(std::uint32_t displayId) {
  const auto monitor = monitorById(desktop_, displayId);
  return monitor ? monitor->bounds : Rect{};
}

std::uint64_t X11WindowServer::displayPixelsWide(std::uint32_t displayId) {
  const auto monitor = monitorById(desktop_, displayId);
  return monitor ? static_cast<std::uint64_t>(monitor->bounds.width) : 0;
}

std::uint64_t X11WindowServer::displayPixelsHigh(std::uint32_t displayId) {
  const auto monitor = monitorById(desktop_, displayId);
  return monitor ? static_cast<std::uint64_t>(monitor->bounds.height) : 0;
}

std::optional<SessionDictionary> X11WindowServer::currentSessionDictionary() {
  return desktop_.loginSession();
}

// Xwayland's clients cannot see the screen: the compositor draws it, Wayland windows included,
// and a grab of the root gives black (or fails). There, as where no server answers, capture is
// not permitted, so that no capture answers with an image that did not see the screen.
bool X11WindowServer::preflightScreenCaptureAccess() {
  const auto session = desktop_.liveSession();
  return session && !session->isXwayland();
}

}  // namespace velmora::platform::x11
