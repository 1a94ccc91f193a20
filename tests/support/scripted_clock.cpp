#include "support/scripted_clock.h"

#include <thread>

namespace velmora::testing {

double VirtualClock::read() {
  std::lock_guard guard(mutex_);
  const double value = now_;
  now_ += step_;
  return value;
}

double VirtualClock::now() const {
  std::lock_guard guard(mutex_);
  return now_;
}

void VirtualClock::advance(double seconds) {
  std::lock_guard guard(mutex_);
  now_ += seconds;
}

void VirtualClock::set(double uptime) {
  std::lock_guard guard(mutex_);
  now_ = uptime;
}

void VirtualClock::setAutoAdvance(double secondsPerRead) {
  std::lock_guard guard(mutex_);
  step_ = secondsPerRead;
}

void VirtualClock::sleep(std::chrono::microseconds duration) {
  {
    std::lock_guard guard(mutex_);
    now_ += std::chrono::duration<double>(duration).count();
    sleeps_.push_back(duration);
  }
  // A loop that sleeps while waiting for another thread must still let that thread run.
  std::this_thread::yield();
}

std::vector<std::chrono::microseconds> VirtualClock::sleeps() const {
  std::lock_guard guard(mutex_);
  return sleeps_;
}

}  // namespace velmora::testing
