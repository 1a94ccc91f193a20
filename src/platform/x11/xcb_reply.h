// Ownership of what XCB hands back: replies and errors are malloc'd and freed with free().
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace velmora::platform::x11 {

struct XcbFree {
  void operator()(void* pointer) const { std::free(pointer); }
};

template <class T>
using Reply = std::unique_ptr<T, XcbFree>;

// Waits for the reply of a checked or unchecked request; null when the server answered with an
// error or the connection is gone. The error, if any, is freed here.
template <class T, class Cookie, class Fetch>
Reply<T> waitReply(xcb_connection_t* connection, Cookie cookie, Fetch fetch) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(fetch(connection, cookie, &error));
  std::free(error);
  return reply;
}

}  // namespace velmora::platform::x11
