#pragma once

// Waiting for one reply with a deadline and a cancellation poll, instead of blocking in
// xcb_wait_for_reply for as long as the server takes.

#include <xcb/xcb.h>

#include <chrono>
#include <functional>

namespace velmora::x11 {

enum class ReplyWait { arrived, failed, canceled, timedOut };

// Flushes, then waits for the reply to `sequence`. On `arrived` *reply holds it (caller frees);
// on `failed` the server answered with an error (already freed) or the connection broke.
ReplyWait waitForReply(xcb_connection_t* c, unsigned int sequence, void** reply,
                       const std::function<bool()>& canceled, std::chrono::milliseconds timeout);

}  // namespace velmora::x11
