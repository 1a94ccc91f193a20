#include "platform/linux/application_launcher.h"
#include "platform/linux/proc_applications.h"
#include "platform/linux/proc_entry.h"
#include "platform/linux/protected_processes.h"
#include "platform/wayland/wayland_platform.h"

namespace velmora::platform::wayland {

// The process of the window whose toplevel the compositor says is activated.
std::optional<std::int32_t> WaylandWorkspace::frontmostApplicationPid() {
  const auto look = desktop_.session()->windows.look();
  if (!look) return std::nullopt;
  const auto* window = look->activated();
  if (!window || window->pid <= 0) return std::nullopt;
  return window->pid;
}

std::optional<RunningApplication> WaylandWorkspace::runningApplication(std::int32_t pid) {
  // One read of the process serves both the application and its classification.
  const auto process = linux_os::readProcEntry(pid);
  if (!process) return std::nullopt;
  auto application = linux_os::runningApplicationOf(*process);
  application.classifiedProtected = linux_os::isProtectedProcess(*process);
  return application;
}

void WaylandWorkspace::activateIgnoringOtherApps(std::int32_t pid, std::uint32_t windowNumber) {
  if (linux_os::isProtectedProcess(pid)) return;
  // Without sway's IPC no window is known by its number: nothing is activated. The window is
  // activated on the connection it was looked at on.
  const auto session = desktop_.session();
  const auto look = session->windows.look();
  if (!look) return;
  // The window meant, while it is still that process's; otherwise the process's frontmost
  // shown window. Confirmed: the activated state has to come back.
  if (const auto* window = look->find(windowNumber); window && window->pid == pid) {
    session->activate(*window, true);
    return;
  }
  for (const auto& window : look->windows) {
    if (window.pid == pid && window.visible) {
      session->activate(window, true);
      return;
    }
  }
}

void WaylandWorkspace::openApplication(const std::string& bundlePath,
                                       const OpenConfiguration& configuration,
                                       Completion<std::int32_t> completion) {
  linux_os::openApplicationBundle(files_, bundlePath, configuration, std::move(completion));
}

}  // namespace velmora::platform::wayland
