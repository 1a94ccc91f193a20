// Opening a connection to the X server waits for the server's setup answer without any bound
// (xcb_connect reads it blocking), and a server that holds a grab for another client, or that
// stopped, does not give it. So the open runs on a thread of its own and the caller waits for it
// as for any reply: within the bound, in slices that look at the request's cancel. An open given
// up on goes on; the next call waits for that same one instead of starting another, so at most
// one is under way, and its session is taken by whichever call finds it done.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/x11/connection/xcb_reply_wait.h"

namespace velmora::platform::x11 {

template <class Session>
class BoundedOpen {
 public:
  using Open = std::function<std::shared_ptr<Session>()>;
  explicit BoundedOpen(Open open) : open_(std::move(open)) {}

  // True while an open given up on is still under way: the server took the connection but has
  // not answered yet.
  bool pending() const { return attempt_ != nullptr; }

  // The opened session; null when the open failed, or is still under way after the bound or a
  // cancel of the calling thread's request. Not called by two threads at once.
  std::shared_ptr<Session> session(std::chrono::milliseconds bound) {
    if (!attempt_) {
      attempt_ = std::make_shared<Attempt>();
      // The thread keeps the attempt alive on its own: it may outlive this object.
      std::thread([attempt = attempt_, open = open_] {
        auto session = open();
        std::lock_guard guard(attempt->lock);
        attempt->session = std::move(session);
        attempt->finished = true;
        attempt->done.notify_all();
      }).detach();
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock guard(attempt_->lock);
    while (!attempt_->finished) {
      const auto now = std::chrono::steady_clock::now();
      if (RequestScope::requestCanceled() || now >= deadline) return nullptr;
      attempt_->done.wait_for(guard, std::min<std::chrono::steady_clock::duration>(
                                         deadline - now, velmora::x11::replyWaitSlice));
    }
    auto session = std::move(attempt_->session);
    guard.unlock();
    attempt_.reset();
    return session;
  }

 private:
  struct Attempt {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::shared_ptr<Session> session;
  };
  Open open_;
  std::shared_ptr<Attempt> attempt_;
};

}  // namespace velmora::platform::x11
