#pragma once

// Ownership of what XCB hands back: replies and errors are malloc'd by libxcb and must be freed
// with free(); pixmaps and other server resources are freed by a request.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/x11/connection/xcb_reply_wait.h"

namespace velmora::x11 {

struct XcbFree {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using XcbOwned = std::unique_ptr<T, XcbFree>;
using XcbError = XcbOwned<xcb_generic_error_t>;

// Takes a reply, waited for within the thread's bound (xcb_reply_wait.h), and drops (frees) the
// error of the same request. The fetch function names the reply type only.
template <class Reply, class Cookie, class Fn>
XcbOwned<Reply> xcbReply(xcb_connection_t* c, Fn /*fn*/, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  XcbOwned<Reply> reply{static_cast<Reply*>(boundedReply(c, cookie.sequence, &error))};
  XcbError dropped{error};
  return reply;
}

// True when a checked request succeeded (within the thread's bound).
inline bool xcbSucceeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  return boundedRequestCheck(c, cookie);
}

// A pixmap freed with the connection that created it.
class XcbPixmap {
 public:
  XcbPixmap() = default;
  XcbPixmap(xcb_connection_t* c, xcb_pixmap_t id) : c_(c), id_(id) {}
  XcbPixmap(const XcbPixmap&) = delete;
  XcbPixmap& operator=(const XcbPixmap&) = delete;
  XcbPixmap(XcbPixmap&& o) noexcept : c_(o.c_), id_(o.id_) { o.id_ = XCB_NONE; }
  XcbPixmap& operator=(XcbPixmap&& o) noexcept {
    if (this != &o) {
      reset();
      c_ = o.c_;
      id_ = o.id_;
      o.id_ = XCB_NONE;
    }
    return *this;
  }
  ~XcbPixmap() { reset(); }
  xcb_pixmap_t id() const { return id_; }
  void reset() {
    if (id_ != XCB_NONE) xcb_free_pixmap(c_, id_);
    id_ = XCB_NONE;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_pixmap_t id_ = XCB_NONE;
};

}  // namespace velmora::x11
