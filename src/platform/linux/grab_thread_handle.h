// A capture running on a thread of its own, as both Linux backends run one. Releasing the handle
// sets the capture's cancel flag and waits for the thread (its waits look at the flag within a
// bounded slice), so no grab outlives its request.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

class GrabThreadHandle final : public CaptureHandle {
 public:
  explicit GrabThreadHandle(std::shared_ptr<std::atomic<bool>> canceled)
      : canceled_(std::move(canceled)) {}
  ~GrabThreadHandle() override {
    canceled_->store(true);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // released from its own completion: the thread is ending anyway
    } else {
      thread_.join();
    }
  }
  void run(std::thread thread) { thread_ = std::move(thread); }

 private:
  std::shared_ptr<std::atomic<bool>> canceled_;
  std::thread thread_;
};

}  // namespace velmora::platform::linux_os
