// Ownership of what XCB hands back: replies and errors are malloc'd and freed with free().
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/x11/connection/xcb_reply_wait.h"

namespace velmora::platform::x11 {

struct XcbFree {
  void operator()(void* pointer) const { std::free(pointer); }
};

template <class T>
using Reply = std::unique_ptr<T, XcbFree>;

// Waits for the reply of a checked or unchecked request, within the thread's bound (see
// xcb_reply_wait.h); null when the server answered with an error, did not answer in time, the
// request was cancelled or the connection is gone. The error, if any, is freed here. The fetch
// function names the reply type; the wait itself is the bounded one, never XCB's own.
template <class T, class Cookie, class Fetch>
Reply<T> waitReply(xcb_connection_t* connection, Cookie cookie, Fetch /*fetch*/) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(static_cast<T*>(velmora::x11::boundedReply(connection, cookie.sequence, &error)));
  std::free(error);
  return reply;
}

}  // namespace velmora::platform::x11
