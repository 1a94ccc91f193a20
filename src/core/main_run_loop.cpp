#include "core/main_run_loop.h"

namespace velmora {

void MainRunLoop::post(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void MainRunLoop::stop(int status) {
  {
    std::lock_guard guard(lock_);
    if (!status_) status_ = status;
  }
  wake_.notify_one();
}

int MainRunLoop::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return status_ || !jobs_.empty(); });
      if (status_) return *status_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace velmora
