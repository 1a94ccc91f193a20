// The Accessibility service on sway: an application is a process, its windows are the windows
// sway's tree gives it, and what the service reads of a window (position, size, title,
// minimized, focused) comes from the desktop's look. An application's focused control, and
// whether it is a password entry, come from the accessibility bus as on X11 (bus_control.h).
#include <chrono>

#include "platform/linux/bus_control.h"
#include "platform/linux/protected_processes.h"
#include "platform/wayland/wayland_platform.h"

namespace velmora::platform::wayland {
namespace {

// The bound of one bus read, as X11 gives its reads.
constexpr auto busReadBound = std::chrono::milliseconds(250);

class WaylandElement final : public AxElement::Handle {
 public:
  WaylandElement(std::int32_t pid, std::uint32_t window) : pid_(pid), window_(window) {}
  bool sameAs(const Handle& other) const override {
    const auto* element = dynamic_cast<const WaylandElement*>(&other);
    return element && element->pid_ == pid_ && element->window_ == window_;
  }
  std::int32_t pid() const { return pid_; }
  std::uint32_t window() const { return window_; }  // 0 for an application
  bool isApplication() const { return window_ == 0; }

 private:
  std::int32_t pid_;
  std::uint32_t window_;
};

const WaylandElement* elementOf(const AxElement& element) {
  return dynamic_cast<const WaylandElement*>(element.handle());
}

AxElement makeElement(std::int32_t pid, std::uint32_t window) {
  return AxElement(std::make_shared<const WaylandElement>(pid, window));
}

// The window an element names, as long as it is still that process's window. The look is kept
// with it, since the window is a part of it, and the session it was looked at on.
struct Found {
  std::shared_ptr<DesktopSession> session;
  std::shared_ptr<const DesktopLook> look;
  const LookedWindow* window = nullptr;
};

std::optional<Found> windowOf(WaylandDesktop& desktop, const AxElement& element) {
  const auto* wayland = elementOf(element);
  if (!wayland || wayland->isApplication()) return std::nullopt;
  Found found;
  found.session = desktop.session();
  found.look = found.session->windows.look();
  if (!found.look) return std::nullopt;
  found.window = found.look->find(wayland->window());
  if (!found.window || found.window->pid != wayland->pid()) return std::nullopt;
  return found;
}

}  // namespace

// Windows are known, and focused, only through sway's IPC joined with the toplevel list.
bool WaylandAccessibility::isProcessTrusted() {
  const auto session = desktop_.session();
  return session->alive() && session->toplevels.available() && session->windows.hasIpc();
}

AxElement WaylandAccessibility::createApplication(std::int32_t pid) { return makeElement(pid, 0); }

// Every read is bounded already (sway's IPC and the bus each by their own deadline).
bool WaylandAccessibility::setMessagingTimeout(const AxElement& element, double) {
  return elementOf(element) != nullptr || linux_os::isBusControl(element);
}

std::optional<std::string> WaylandAccessibility::copyString(const AxElement& element,
                                                            std::string_view attribute) {
  if (attribute == "AXSubrole") return linux_os::controlSubrole(element);
  if (attribute != "AXTitle") return std::nullopt;
  const auto found = windowOf(desktop_, element);
  if (!found) return std::nullopt;
  return found->window->title;
}

std::optional<bool> WaylandAccessibility::copyBool(const AxElement& element,
                                                   std::string_view attribute) {
  if (attribute != "AXMinimized" && attribute != "AXFocused" && attribute != "AXMain") {
    // sway has no disabled windows ("AXEnabled") and knows nothing of controls.
    return std::nullopt;
  }
  const auto found = windowOf(desktop_, element);
  if (!found) return std::nullopt;
  if (attribute == "AXMinimized") return found->window->minimized;
  return found->window->activated;
}

std::optional<AxElement> WaylandAccessibility::copyElement(const AxElement& element,
                                                           std::string_view attribute) {
  const auto* wayland = elementOf(element);
  if (!wayland || !wayland->isApplication()) return std::nullopt;
  if (attribute == "AXFocusedUIElement") {
    return linux_os::focusedControl(desktop_.accessibilityBus(), wayland->pid(),
                                    std::chrono::steady_clock::now() + busReadBound);
  }
  if (attribute != "AXFocusedWindow") return std::nullopt;
  const auto look = desktop_.session()->windows.look();
  if (!look) return std::nullopt;
  // One activated toplevel for the whole desktop: an application that does not own it has no
  // focused window to report.
  const auto* active = look->activated();
  if (!active || active->pid != wayland->pid()) return std::nullopt;
  return makeElement(wayland->pid(), active->id);
}

std::optional<std::vector<AxElement>> WaylandAccessibility::copyElements(
    const AxElement& element, std::string_view attribute) {
  const auto* wayland = elementOf(element);
  if (!wayland || !wayland->isApplication() || attribute != "AXWindows") return std::nullopt;
  const auto look = desktop_.session()->windows.look();
  if (!look) return std::nullopt;
  std::vector<AxElement> elements;
  for (const auto& window : look->windows) {
    if (window.pid == wayland->pid()) elements.push_back(makeElement(wayland->pid(), window.id));
  }
  return elements;
}

std::optional<Point> WaylandAccessibility::copyPoint(const AxElement& element,
                                                     std::string_view attribute) {
  if (attribute != "AXPosition") return std::nullopt;
  const auto found = windowOf(desktop_, element);
  if (!found) return std::nullopt;
  return Point{found->window->bounds.x, found->window->bounds.y};
}

std::optional<Size> WaylandAccessibility::copySize(const AxElement& element,
                                                   std::string_view attribute) {
  if (attribute != "AXSize") return std::nullopt;
  const auto found = windowOf(desktop_, element);
  if (!found) return std::nullopt;
  return Size{found->window->bounds.width, found->window->bounds.height};
}

// sway raises a floating window as it activates it and has no raise of its own to ask for:
// the activation (setBoolAttribute, activateIgnoringOtherApps) is the raise.
void WaylandAccessibility::performAction(const AxElement&, std::string_view) {}

void WaylandAccessibility::setBoolAttribute(const AxElement& element, std::string_view attribute,
                                            bool value) {
  if (!value || (attribute != "AXMain" && attribute != "AXFocused")) return;
  const auto found = windowOf(desktop_, element);
  // Never a login, authentication or lock-screen program's; and not again when it is active
  // already (an activation just made it so).
  if (!found || found->window->activated || linux_os::isProtectedProcess(found->window->pid)) {
    return;
  }
  found->session->activate(*found->window, false);
}

}  // namespace velmora::platform::wayland
