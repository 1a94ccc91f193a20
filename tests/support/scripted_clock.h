// Virtual time for tests: nothing really sleeps, so a wait on a deadline ends at once.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

namespace velmora::testing {

// Read from the worker thread, callback threads and the test thread alike, hence the mutex.
class VirtualClock {
 public:
  // The time a reader sees; every read then moves time on by the auto-advance step, so a loop
  // that polls the clock against a deadline reaches it without any real time passing.
  double read();
  // The current time, without the auto-advance step.
  double now() const;

  void advance(double seconds);
  void set(double uptime);
  void setAutoAdvance(double secondsPerRead);
  // Advances by the duration and remembers it, so a test can check the pauses it was given.
  void sleep(std::chrono::microseconds duration);
  std::vector<std::chrono::microseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  double now_ = 1000.0;  // a machine that has been up a while: zero would hide sign mistakes
  double step_ = 0;
  std::vector<std::chrono::microseconds> sleeps_;
};

}  // namespace velmora::testing
