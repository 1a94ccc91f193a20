#include "platform/linux/application_launcher.h"
#include "platform/linux/proc_applications.h"
#include "platform/linux/protected_processes.h"
#include "platform/x11/x11_platform.h"

namespace velmora::platform::x11 {

std::optional<std::int32_t> X11Workspace::frontmostApplicationPid() {
  const auto session = desktop_.session();
  if (!session) return std::nullopt;
  return desktop_.activeWindowOwner(*session, nullptr);
}

std::optional<RunningApplication> X11Workspace::runningApplication(std::int32_t pid) {
  // One read of the process serves both the application and its classification.
  const auto process = desktop_.moment().process(pid);
  if (!process) return std::nullopt;
  auto application = linux_os::runningApplicationOf(*process);
  application.classifiedProtected = linux_os::isProtectedProcess(*process);
  return application;
}

void X11Workspace::activateIgnoringOtherApps(std::int32_t pid, std::uint32_t windowNumber) {
  if (linux_os::isProtectedProcess(pid)) return;
  const auto session = desktop_.session();
  if (!session) return;
  // The window meant, while it is still that process's; otherwise the process's frontmost
  // window. Confirmed: a manager that lets the request pass is then worked around.
  if (const auto window = desktop_.window(*session, windowNumber);
      window && window->ownerPid == pid) {
    desktop_.activate(*session, window->client, true);
    return;
  }
  const auto windows = desktop_.windowsOf(*session, pid);
  if (!windows || windows->empty()) return;
  desktop_.activate(*session, windows->front().client, true);
}

void X11Workspace::openApplication(const std::string& bundlePath,
                                   const OpenConfiguration& configuration,
                                   Completion<std::int32_t> completion) {
  linux_os::openApplicationBundle(files_, bundlePath, configuration, std::move(completion));
}

}  // namespace velmora::platform::x11
