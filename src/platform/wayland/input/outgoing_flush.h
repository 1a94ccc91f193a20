// Sends everything queued on the connection, waiting (bounded) while the compositor's side of the
// socket is full. libwayland holds a few kilobytes of requests; one more request once that
// buffer is full and the socket will take no more ends the whole connection ("Error sending
// request"), which a burst of typed keys reaches within a few hundred characters. Input flushes
// after every event, so the buffer never holds more than one event's requests.
#pragma once

#include <chrono>

namespace velmora::platform::wayland {

class CompositorConnection;

// True once nothing is left queued; false when the connection broke or the compositor took
// nothing for `bound`.
bool flushAll(CompositorConnection& connection,
              std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

}  // namespace velmora::platform::wayland
