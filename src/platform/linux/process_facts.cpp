#include "platform/linux/process_facts.h"

#include <time.h>
#include <unistd.h>

#include <thread>

namespace velmora::platform::linux_os {

// The helper never changes its credentials (nothing in it calls the set*id family), so its
// effective user is the one it started as: read once, not with a system call per request.
std::uint32_t LinuxProcessInfo::effectiveUserId() {
  static const uid_t user = ::geteuid();
  return user;
}

std::int32_t LinuxProcessInfo::parentProcessId() { return ::getppid(); }

double MonotonicClock::systemUptime() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void MonotonicClock::sleepFor(std::chrono::microseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool MonotonicClock::waitFor(std::counting_semaphore<>& semaphore,
                             std::chrono::microseconds slice) {
  return semaphore.try_acquire_for(slice);
}

}  // namespace velmora::platform::linux_os
