#include "platform/x11/xcb_reply_wait.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>

namespace velmora::x11 {

ReplyWait waitForReply(xcb_connection_t* c, unsigned int sequence, void** reply,
                       const std::function<bool()>& canceled, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  xcb_flush(c);
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    *reply = nullptr;
    if (xcb_poll_for_reply(c, sequence, reply, &error) != 0) {
      if (error != nullptr) {
        std::free(error);
        return ReplyWait::failed;
      }
      return *reply != nullptr ? ReplyWait::arrived : ReplyWait::failed;
    }
    if (xcb_connection_has_error(c) != 0) return ReplyWait::failed;
    if (canceled && canceled()) return ReplyWait::canceled;
    const auto now = Clock::now();
    if (now >= deadline) return ReplyWait::timedOut;
    // Another thread may read the socket for us; a short slice bounds the wait either way.
    const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(25));
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(
        &pfd, 1,
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1);
  }
}

}  // namespace velmora::x11
