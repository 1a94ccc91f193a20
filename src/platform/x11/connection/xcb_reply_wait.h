#pragma once

// Every wait on the X server is bounded: a reply is waited for in short slices, for at most the
// calling thread's bound, and given up at once when the request the thread runs is cancelled
// (platform::RequestScope). A server that holds a grab for another client, or that stopped, so
// costs one bound, not one per request: once a wait on a connection timed out, the connection is
// stalled and later waits on it give up at once, until the reply that timed out comes in after
// all (the server answers again). Nothing is reconnected for that: replies given up on are
// discarded, the connection stays usable and its replies come back in order.

#include <xcb/xcb.h>

#include <chrono>
#include <functional>

namespace velmora::x11 {

// The longest wait for one reply outside an Accessibility read.
inline constexpr std::chrono::milliseconds defaultReplyBound{1000};
// The longest an Accessibility read waits for its replies, all of them together.
inline constexpr std::chrono::milliseconds accessibilityReadBound{250};
// How often a waiting thread looks at its cancellation.
inline constexpr std::chrono::milliseconds replyWaitSlice{25};

// While it lives, the calling thread's waits end by the deadline now + bound (a nested scope
// never extends its outer one's deadline).
class ReplyDeadline {
 public:
  explicit ReplyDeadline(std::chrono::milliseconds bound);
  ~ReplyDeadline();
  ReplyDeadline(const ReplyDeadline&) = delete;
  ReplyDeadline& operator=(const ReplyDeadline&) = delete;

 private:
  std::chrono::steady_clock::time_point outer_;
};

enum class ReplyWait { arrived, failed, canceled, timedOut };

// Flushes what the socket takes, then waits for the reply to `sequence`, for at most `timeout`
// (and the thread's deadline), polling `canceled` (when given) and the thread's request. On
// `arrived` *reply holds it (caller frees); on `failed` the server answered with an error (in
// *error when error is not null, else freed) or the connection broke. A reply not waited for to
// its end is discarded.
ReplyWait waitForReply(xcb_connection_t* c, unsigned int sequence, void** reply,
                       const std::function<bool()>& canceled, std::chrono::milliseconds timeout,
                       xcb_generic_error_t** error = nullptr);

// The same with the thread's bound (defaultReplyBound outside a ReplyDeadline); the reply, or
// null as the fetch functions of XCB give it.
void* boundedReply(xcb_connection_t* c, unsigned int sequence, xcb_generic_error_t** error);

// True when the checked request succeeded; false on an error, a broken connection, or no
// answer within the thread's bound.
bool boundedRequestCheck(xcb_connection_t* c, xcb_void_cookie_t cookie);

// Hands the queued requests to the server as far as its socket takes them now (a server that
// stopped reading would block a plain flush); false when some had to stay queued.
bool flushWhenWritable(xcb_connection_t* c);

// True while a wait on the connection timed out and the server has not answered since.
bool connectionStalled(xcb_connection_t* c);
// True while any connection of this process is stalled: the server does not answer one of
// them, so synthetic input sent on another would reach the desktop whenever it wakes.
bool anyConnectionStalled();
// Stalled, and its socket takes no more requests now: nothing new should be queued on it.
bool connectionBlocked(xcb_connection_t* c);

// Called before the connection is closed, so that no later connection inherits its state.
void forgetConnection(xcb_connection_t* c);

}  // namespace velmora::x11
