// Per-request cancellation flag, shared by the registry, the queued work item and the running
// operation. Once set it stays set.
#pragma once

#include <mutex>

namespace velmora {

class RequestToken {
 public:
  void cancel() {
    std::lock_guard guard(lock_);
    canceledFlag_ = true;
  }

  bool isCanceled() const {
    std::lock_guard guard(lock_);
    return canceledFlag_;
  }

 private:
  mutable std::mutex lock_;
  bool canceledFlag_ = false;
};

}  // namespace velmora
