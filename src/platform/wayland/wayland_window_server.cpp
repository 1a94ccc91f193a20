// Windows from the desktop's look (sway's tree joined with the toplevel list), displays from the
// connection's outputs.
#include <algorithm>

#include "platform/linux/login_session.h"
#include "platform/wayland/wayland_platform.h"

namespace velmora::platform::wayland {
namespace {

WindowEntry entryOf(const LookedWindow& window) {
  WindowEntry entry;
  entry.number = window.id;
  if (window.pid > 0) entry.ownerPid = window.pid;
  // The owner's name is left to the running application (its process name), as on X11.
  entry.name = window.title;
  // sway has no levels: every window, floating or tiled, is an application's own.
  entry.layer = window_layer::normal;
  entry.isOnscreen = window.visible && !window.minimized;
  entry.bounds = window.bounds;
  return entry;
}

// The outputs whose description is complete; each one's id is its registry name, which stays
// the same while the output is there (an output plugged in again is a new display).
std::vector<OutputFacts> activeOutputs(DesktopSession& session) {
  auto outputs = session.connection->outputs();
  std::erase_if(outputs, [](const OutputFacts& output) {
    return !output.complete || output.width <= 0 || output.height <= 0;
  });
  return outputs;
}

std::optional<OutputFacts> outputById(DesktopSession& session, std::uint32_t id) {
  for (const auto& output : activeOutputs(session)) {
    if (output.globalName == id) return output;
  }
  return std::nullopt;
}

// The mode is the panel's own orientation; a rotated output shows it turned a quarter.
std::pair<std::uint64_t, std::uint64_t> pixelsOf(const OutputFacts& output) {
  const auto wide = static_cast<std::uint64_t>(std::max(output.pixelWidth, 0));
  const auto high = static_cast<std::uint64_t>(std::max(output.pixelHeight, 0));
  const bool turned = (output.width > output.height) != (wide > high) && wide != high &&
                      output.width != output.height;
  return turned ? std::pair(high, wide) : std::pair(wide, high);
}

}  // namespace

std::optional<std::vector<WindowEntry>> WaylandWindowServer::onScreenWindows() {
  const auto look = desktop_.session()->windows.look();
  if (!look) return std::nullopt;
  std::vector<WindowEntry> entries;
  for (const auto& window : look->windows) {
    if (window.visible && !window.minimized) entries.push_back(entryOf(window));
  }
  return entries;
}

std::optional<std::vector<WindowEntry>> WaylandWindowServer::windowIncluding(std::uint32_t number) {
  const auto look = desktop_.session()->windows.look();
  if (!look) return std::nullopt;
  const auto* window = look->find(number);
  if (!window) return std::vector<WindowEntry>{};
  return std::vector<WindowEntry>{entryOf(*window)};
}

std::optional<std::uint32_t> WaylandWindowServer::activeDisplayCount() {
  const auto session = desktop_.session();
  if (!session->alive()) return std::nullopt;
  return static_cast<std::uint32_t>(activeOutputs(*session).size());
}

std::optional<std::vector<std::uint32_t>> WaylandWindowServer::activeDisplayList(
    std::uint32_t maxDisplays) {
  const auto session = desktop_.session();
  if (!session->alive()) return std::nullopt;
  std::vector<std::uint32_t> ids;
  for (const auto& output : activeOutputs(*session)) {
    if (ids.size() >= maxDisplays) break;
    ids.push_back(output.globalName);
  }
  return ids;
}

// The main display is the one whose top left corner is the layout's origin, as macOS's main
// display is the one global coordinates start from; else the first announced. Not sway's
// focused output: that moves with the focus, and the main display should not move while the
// host works with its coordinates.
std::uint32_t WaylandWindowServer::mainDisplayId() {
  const auto outputs = activeOutputs(*desktop_.session());
  if (outputs.empty()) return 0;
  const auto origin = std::find_if(outputs.begin(), outputs.end(), [](const OutputFacts& output) {
    return output.x == 0 && output.y == 0;
  });
  return origin != outputs.end() ? origin->globalName : outputs.front().globalName;
}

// The logical rectangle in the global layout: the points windows and input are placed in.
Rect WaylandWindowServer::displayBounds(std::uint32_t displayId) {
  const auto output = outputById(*desktop_.session(), displayId);
  if (!output) return {};
  return Rect{static_cast<double>(output->x), static_cast<double>(output->y),
              static_cast<double>(output->width), static_cast<double>(output->height)};
}

std::uint64_t WaylandWindowServer::displayPixelsWide(std::uint32_t displayId) {
  const auto output = outputById(*desktop_.session(), displayId);
  return output ? pixelsOf(*output).first : 0;
}

std::uint64_t WaylandWindowServer::displayPixelsHigh(std::uint32_t displayId) {
  const auto output = outputById(*desktop_.session(), displayId);
  return output ? pixelsOf(*output).second : 0;
}

std::optional<SessionDictionary> WaylandWindowServer::currentSessionDictionary() {
  return linux_os::currentLoginSession();
}

bool WaylandWindowServer::preflightScreenCaptureAccess() {
  const auto session = desktop_.session();
  return session->alive() && session->connection->screencopyManager() != nullptr;
}

}  // namespace velmora::platform::wayland
