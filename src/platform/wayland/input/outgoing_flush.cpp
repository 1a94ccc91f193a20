#include "platform/wayland/input/outgoing_flush.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>

#include "platform/wayland/connection/compositor_connection.h"

namespace velmora::platform::wayland {

bool flushAll(CompositorConnection& connection, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  wl_display* display = connection.display();
  for (;;) {
    if (!connection.alive()) return false;
    if (wl_display_flush(display) >= 0) return true;
    if (errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{wl_display_get_fd(display), POLLOUT, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
}

}  // namespace velmora::platform::wayland
