#include "core/serial_queue.h"

#include <pthread.h>
#include <sched.h>

#include <future>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora {
namespace {

// Tells the processor this is a wait loop: it saves power and leaves the core to a sibling.
inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

SerialQueue::SerialQueue(std::string label, std::chrono::microseconds spinBeforeSleep,
                         std::function<void()> whenDrained,
                         std::chrono::milliseconds quietBeforeDrain)
    : label_(std::move(label)),
      spinBeforeSleep_(spinBeforeSleep),
      whenDrained_(std::move(whenDrained)),
      quietBeforeDrain_(quietBeforeDrain) {
  thread_ = std::thread([this] { serve(); });
  // Thread names are limited to 15 bytes; the end of the label is the telling part.
  std::string shortName = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), shortName.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
  bool asleep = false;
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
    queuedJobs_.store(jobs_.size(), std::memory_order_release);
    asleep = sleeping_;
  }
  if (asleep) wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job) {
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    job();
    done.set_value();
  });
  finished.wait();
}

void SerialQueue::spinForWork() const {
  if (spinBeforeSleep_.count() <= 0) return;
  const auto until = std::chrono::steady_clock::now() + spinBeforeSleep_;
  // A job is noticed within one pause (tens of nanoseconds). Now and then the clock is read and
  // the processor offered to other threads: on a busy machine the host this queue answers may be
  // waiting for exactly this processor.
  for (unsigned turn = 1; queuedJobs_.load(std::memory_order_acquire) == 0; ++turn) {
    relaxCpu();
    if (turn % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until) return;
      sched_yield();
    }
  }
}

void SerialQueue::serve() {
  bool ranJobs = false;
  for (;;) {
    spinForWork();
    std::function<void()> job;
    {
      std::unique_lock guard(lock_);
      const auto workOrStop = [this] { return stopping_ || !jobs_.empty(); };
      if (jobs_.empty() && !stopping_) {
        sleeping_ = true;
        if (ranJobs && whenDrained_ && !wake_.wait_for(guard, quietBeforeDrain_, workOrStop)) {
          ranJobs = false;
          guard.unlock();
          whenDrained_();
          guard.lock();
        }
        wake_.wait(guard, workOrStop);
        sleeping_ = false;
      }
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queuedJobs_.store(jobs_.size(), std::memory_order_release);
    }
    job();
    ranJobs = true;
  }
}

}  // namespace velmora
