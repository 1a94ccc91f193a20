#include "platform/x11/connection/xcb_reply_wait.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace velmora::x11 {
namespace {

using Clock = std::chrono::steady_clock;

thread_local Clock::time_point threadDeadline = Clock::time_point::max();

// The stalled connections, each with the one reply it gave up on first: kept rather than
// discarded, so that its arrival tells that the server answers again.
struct Stall {
  xcb_connection_t* connection;
  unsigned int marker;
};
std::mutex stallsLock;
std::vector<Stall> stalls;
std::atomic<std::size_t> stallCount{0};  // read without the lock on every wait

std::vector<Stall>::iterator stallOf(xcb_connection_t* c) {
  return std::find_if(stalls.begin(), stalls.end(),
                      [c](const Stall& stall) { return stall.connection == c; });
}

void endStall(std::vector<Stall>::iterator stall) {
  stalls.erase(stall);
  stallCount.store(stalls.size(), std::memory_order_release);
}

// A reply given up on: the first one of a stall is kept as its marker, any other is discarded
// so that it never queues up on the connection.
void giveUp(xcb_connection_t* c, unsigned int sequence, bool timedOut) {
  std::lock_guard guard(stallsLock);
  if (timedOut && stallOf(c) == stalls.end()) {
    stalls.push_back({c, sequence});
    stallCount.store(stalls.size(), std::memory_order_release);
    return;
  }
  xcb_discard_reply(c, sequence);
}

bool socketWritable(xcb_connection_t* c) {
  pollfd pfd{xcb_get_file_descriptor(c), POLLOUT, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLOUT) != 0;
}

bool threadCanceled(const std::function<bool()>& canceled) {
  return (canceled && canceled()) || platform::RequestScope::requestCanceled();
}

}  // namespace

ReplyDeadline::ReplyDeadline(std::chrono::milliseconds bound) : outer_(threadDeadline) {
  threadDeadline = std::min(outer_, Clock::now() + bound);
}

ReplyDeadline::~ReplyDeadline() { threadDeadline = outer_; }

bool connectionStalled(xcb_connection_t* c) {
  if (stallCount.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard guard(stallsLock);
  const auto stall = stallOf(c);
  if (stall == stalls.end()) return false;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  // Also true once the connection broke: a broken one is no longer stalled but gone.
  if (xcb_poll_for_reply(c, stall->marker, &reply, &error) == 0) return true;
  std::free(reply);
  std::free(error);
  endStall(stall);
  return false;
}

bool anyConnectionStalled() {
  if (stallCount.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard guard(stallsLock);
  for (auto stall = stalls.begin(); stall != stalls.end();) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(stall->connection, stall->marker, &reply, &error) == 0) return true;
    std::free(reply);
    std::free(error);
    stall = stalls.erase(stall);
    stallCount.store(stalls.size(), std::memory_order_release);
  }
  return false;
}

bool connectionBlocked(xcb_connection_t* c) { return connectionStalled(c) && !socketWritable(c); }

void forgetConnection(xcb_connection_t* c) {
  if (stallCount.load(std::memory_order_acquire) == 0) return;
  std::lock_guard guard(stallsLock);
  if (const auto stall = stallOf(c); stall != stalls.end()) endStall(stall);
}

bool flushWhenWritable(xcb_connection_t* c) {
  // A server that answered lately reads its socket: the plain flush is safe, and the common case
  // costs no extra system call.
  if (connectionStalled(c) && !socketWritable(c)) return false;
  return xcb_flush(c) > 0;
}

ReplyWait waitForReply(xcb_connection_t* c, unsigned int sequence, void** reply,
                       const std::function<bool()>& canceled, std::chrono::milliseconds timeout,
                       xcb_generic_error_t** error) {
  *reply = nullptr;
  if (error != nullptr) *error = nullptr;
  const auto take = [&](xcb_generic_error_t* e) {
    if (e == nullptr) return *reply != nullptr ? ReplyWait::arrived : ReplyWait::failed;
    if (error != nullptr) {
      *error = e;
    } else {
      std::free(e);
    }
    return ReplyWait::failed;
  };
  // A reply already read off the socket costs no system call.
  xcb_generic_error_t* e = nullptr;
  if (xcb_poll_for_reply(c, sequence, reply, &e) != 0) return take(e);

  const auto deadline = std::min(Clock::now() + timeout, threadDeadline);
  // A stalled connection is not waited on: one bound was spent on it already.
  const bool stalled = connectionStalled(c);
  for (;;) {
    // Looked for again only after a slice: right after the flush it cannot be there yet.
    const bool flushed = flushWhenWritable(c);
    if (xcb_connection_has_error(c) != 0) return ReplyWait::failed;
    if (threadCanceled(canceled)) {
      giveUp(c, sequence, false);
      return ReplyWait::canceled;
    }
    const auto now = Clock::now();
    if (stalled || now >= deadline) {
      giveUp(c, sequence, true);
      return ReplyWait::timedOut;
    }
    // Another thread may read the socket for us; a short slice bounds the wait either way.
    const auto slice = std::min<Clock::duration>(deadline - now, replyWaitSlice);
    pollfd pfd{xcb_get_file_descriptor(c),
               static_cast<short>(flushed ? POLLIN : (POLLIN | POLLOUT)), 0};
    poll(&pfd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (xcb_poll_for_reply(c, sequence, reply, &e) != 0) return take(e);
  }
}

void* boundedReply(xcb_connection_t* c, unsigned int sequence, xcb_generic_error_t** error) {
  void* reply = nullptr;
  waitForReply(c, sequence, &reply, nullptr, defaultReplyBound, error);
  return reply;
}

bool boundedRequestCheck(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  // The answer to a request sent after it says the checked one is done, its error (if any)
  // already read; xcb_request_check then returns without waiting.
  void* sync = boundedReply(c, xcb_get_input_focus(c).sequence, nullptr);
  if (sync == nullptr) {
    xcb_discard_reply(c, cookie.sequence);
    return false;
  }
  std::free(sync);
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  const bool succeeded = error == nullptr && xcb_connection_has_error(c) == 0;
  std::free(error);
  return succeeded;
}

}  // namespace velmora::x11
