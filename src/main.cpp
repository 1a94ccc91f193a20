// Entry point: picks the platform backend and runs the helper on the standard streams.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "helper/helper.h"
#include "helper/stop_signals.h"
#include "platform/headless/headless_platform.h"
#if defined(__APPLE__)
#include "platform/macos/macos_platform.h"
#else
#include "platform/wayland/wayland_platform.h"
#include "platform/x11/x11_platform.h"
#endif

namespace {
// On macOS the window server's desktop when the process has a login session there. Elsewhere
// the Wayland desktop when a compositor answers at WAYLAND_DISPLAY and offers the
// foreign-toplevel list (sway and other wlroots compositors); else the X11 desktop when a
// display is named and a server answers there, Xwayland included (a compositor without that
// list leaves the helper to its X clients); headless otherwise.
std::unique_ptr<velmora::platform::Platform> choosePlatform() {
#if defined(__APPLE__)
  if (velmora::platform::macos::windowServerReachable()) {
    return velmora::platform::macos::createPlatform();
  }
#else
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
    if (auto platform =
            velmora::platform::wayland::createPlatform(wayland, std::chrono::seconds(2))) {
      return platform;
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (display && *display && velmora::platform::x11::displayReachable(display)) {
    return std::make_unique<velmora::platform::x11::X11Platform>(display);
  }
#endif
  return std::make_unique<velmora::platform::headless::HeadlessPlatform>();
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cliArgs(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Before any thread starts; SIGTERM and SIGINT then end the helper as the end of input does.
  const velmora::StopSignals stopSignals;
  auto platform = choosePlatform();
  velmora::HelperIo io;
  io.stop = stopSignals.fd();
  const int status = velmora::runHelper(*platform, cliArgs, io);
  // Every packet is out and every helper thread has finished. The backend goes first: it gives
  // the desktop back what it borrowed (spare key codes). Static destructors are skipped.
  platform.reset();
  stopSignals.endByCaughtSignal();
  ::_exit(status);
}
