// The scripted desktop's window model: one place that keeps the window list, the on-screen list,
// the Accessibility elements, the running applications and the shareable content in step.
#include <algorithm>

#include "support/scripted_desktop.h"

namespace velmora::testing {
namespace {

std::vector<AxRef>& windowList(AxAttributes& application) {
  auto it = application.find("AXWindows");
  if (it == application.end() || !std::holds_alternative<std::vector<AxRef>>(it->second)) {
    it = application.insert_or_assign("AXWindows", std::vector<AxRef>{}).first;
  }
  return std::get<std::vector<AxRef>>(it->second);
}

void moveToFront(std::vector<AxRef>& refs, const AxRef& ref) {
  auto it = std::find(refs.begin(), refs.end(), ref);
  if (it == refs.end()) return;
  std::rotate(refs.begin(), it, it + 1);
}

}  // namespace

AxRef ScriptedDesktop::windowRef(std::int32_t pid, std::uint32_t number) {
  return AxRef{pid, "window " + std::to_string(number)};
}

void ScriptedDesktop::addApp(std::int32_t pid, platform::RunningApplication app) {
  std::lock_guard guard(mutex_);
  app.processIdentifier = pid;
  if (!app.localizedName) app.localizedName = "App " + std::to_string(pid);
  apps[pid] = std::move(app);
  windowList(elements[AxRef::application(pid)]);
}

AxRef ScriptedDesktop::addWindow(const WindowSpec& spec) {
  std::lock_guard guard(mutex_);
  if (!apps.contains(spec.pid)) addApp(spec.pid);
  platform::WindowEntry entry;
  entry.number = spec.number;
  entry.ownerPid = spec.pid;
  entry.ownerName = apps[spec.pid].localizedName;
  entry.name = spec.title;
  entry.layer = spec.layer;
  entry.isOnscreen = true;
  entry.bounds = spec.bounds;
  windows.insert(windows.begin(), std::move(entry));
  const AxRef ref = windowRef(spec.pid, spec.number);
  if (spec.accessible) {
    elements[ref] = AxAttributes{
        {"AXPosition", platform::Point{spec.bounds.x, spec.bounds.y}},
        {"AXSize", platform::Size{spec.bounds.width, spec.bounds.height}},
        {"AXTitle", spec.title},
        {"AXMinimized", false},
        {"AXEnabled", true},
        {"AXMain", false},
        {"AXFocused", false},
    };
    auto& list = windowList(elements[AxRef::application(spec.pid)]);
    list.insert(list.begin(), ref);
  }
  syncShareableWindows();
  return ref;
}

platform::WindowEntry* ScriptedDesktop::entryOf(std::uint32_t number) {
  for (auto& entry : windows) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

void ScriptedDesktop::moveWindow(std::uint32_t number, const platform::Rect& bounds) {
  std::lock_guard guard(mutex_);
  auto* entry = entryOf(number);
  if (entry == nullptr) return;
  entry->bounds = bounds;
  if (auto it = elements.find(windowRef(entry->ownerPid.value_or(0), number));
      it != elements.end()) {
    it->second.insert_or_assign("AXPosition", platform::Point{bounds.x, bounds.y});
    it->second.insert_or_assign("AXSize", platform::Size{bounds.width, bounds.height});
  }
}

void ScriptedDesktop::retitle(std::uint32_t number, const std::string& title) {
  std::lock_guard guard(mutex_);
  auto* entry = entryOf(number);
  if (entry == nullptr) return;
  entry->name = title;
  if (auto it = elements.find(windowRef(entry->ownerPid.value_or(0), number));
      it != elements.end()) {
    it->second.insert_or_assign("AXTitle", title);
  }
}

void ScriptedDesktop::minimize(std::uint32_t number, bool minimized) {
  std::lock_guard guard(mutex_);
  auto* entry = entryOf(number);
  if (entry == nullptr) return;
  entry->isOnscreen = !minimized;
  if (minimized) {
    offScreen.insert(number);
  } else {
    offScreen.erase(number);
  }
  if (auto it = elements.find(windowRef(entry->ownerPid.value_or(0), number));
      it != elements.end()) {
    it->second.insert_or_assign("AXMinimized", minimized);
  }
  syncShareableWindows();
}

void ScriptedDesktop::closeWindow(std::uint32_t number) {
  std::lock_guard guard(mutex_);
  auto* entry = entryOf(number);
  if (entry == nullptr) return;
  const std::int32_t pid = entry->ownerPid.value_or(0);
  std::erase_if(windows, [&](const platform::WindowEntry& e) { return e.number == number; });
  offScreen.erase(number);
  const AxRef ref = windowRef(pid, number);
  elements.erase(ref);
  if (auto app = elements.find(AxRef::application(pid)); app != elements.end()) {
    auto& list = windowList(app->second);
    std::erase(list, ref);
    auto focused = app->second.find("AXFocusedWindow");
    if (focused != app->second.end() && focused->second == AxAttribute(ref)) {
      // The next window of the application takes focus, as a window manager would give it.
      if (list.empty()) {
        app->second.erase(focused);
      } else {
        focused->second = list.front();
      }
    }
  }
  syncShareableWindows();
}

void ScriptedDesktop::bringForward(const std::vector<std::uint32_t>& numbers) {
  // Stable: the windows keep their order among themselves, ahead of all others.
  std::stable_partition(windows.begin(), windows.end(), [&](const platform::WindowEntry& e) {
    return e.number && std::find(numbers.begin(), numbers.end(), *e.number) != numbers.end();
  });
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    auto* entry = entryOf(*it);
    if (entry == nullptr) continue;
    const std::int32_t pid = entry->ownerPid.value_or(0);
    if (auto app = elements.find(AxRef::application(pid)); app != elements.end()) {
      moveToFront(windowList(app->second), windowRef(pid, *it));
    }
  }
}

void ScriptedDesktop::raiseWindow(std::uint32_t number) {
  std::lock_guard guard(mutex_);
  bringForward({number});
}

void ScriptedDesktop::setFocusedWindow(const AxRef& window) {
  auto app = elements.find(AxRef::application(window.pid));
  if (app == elements.end()) return;
  app->second.insert_or_assign("AXFocusedWindow", window);
  for (const auto& other : windowList(app->second)) {
    auto it = elements.find(other);
    if (it == elements.end()) continue;
    it->second.insert_or_assign("AXMain", other == window);
    it->second.insert_or_assign("AXFocused", other == window);
  }
}

void ScriptedDesktop::focusWindow(std::uint32_t number) {
  std::lock_guard guard(mutex_);
  auto* entry = entryOf(number);
  if (entry == nullptr) return;
  setFocusedWindow(windowRef(entry->ownerPid.value_or(0), number));
}

void ScriptedDesktop::quitApp(std::int32_t pid) {
  std::lock_guard guard(mutex_);
  std::vector<std::uint32_t> own;
  for (const auto& entry : windows) {
    if (entry.ownerPid == pid && entry.number) own.push_back(*entry.number);
  }
  for (auto number : own) closeWindow(number);
  apps.erase(pid);
  elements.erase(AxRef::application(pid));
  if (frontmostPid == pid) frontmostPid.reset();
  syncShareableWindows();
}

void ScriptedDesktop::syncShareableWindows() {
  // Only a scripted answer that carries content follows the model; an error stays an error.
  if (!shareableContentResult.value) return;
  auto& shared = shareableContentResult.value->windows;
  shared.clear();
  for (const auto& entry : windows) {
    if (!entry.number || offScreen.contains(*entry.number) || entry.isOnscreen != true) continue;
    shared.push_back(platform::ShareableWindow{*entry.number, entry.ownerPid});
  }
}

}  // namespace velmora::testing
