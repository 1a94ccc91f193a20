#include "platform/wayland/focus/toplevel_activation.h"

#include "platform/platform.h"

namespace velmora::platform::wayland {

bool activateToplevel(ToplevelList& toplevels, std::uint64_t serial, bool confirm,
                      std::chrono::milliseconds bound) {
  if (serial == 0 || !toplevels.activate(serial)) return false;
  if (!confirm) return true;
  return toplevels.awaitActivated(serial, true, std::chrono::steady_clock::now() + bound,
                                  [] { return RequestScope::requestCanceled(); });
}

}  // namespace velmora::platform::wayland
