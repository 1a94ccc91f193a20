// The helper's own process and its clock.
#include <Foundation/Foundation.h>
#include <unistd.h>

#include <algorithm>

#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

// geteuid
std::uint32_t MacProcessInfo::effectiveUserId() { return ::geteuid(); }

// getppid
std::int32_t MacProcessInfo::parentProcessId() { return ::getppid(); }

// NSProcessInfo systemUptime: seconds since boot, unmoved by wall-clock changes
double MacClock::systemUptime() {
  @autoreleasepool {
    return NSProcessInfo.processInfo.systemUptime;
  }
}

// usleep, in steps under a second (longer arguments need not be accepted)
void MacClock::sleepFor(std::chrono::microseconds duration) {
  constexpr std::int64_t step = 999'999;
  for (auto left = duration.count(); left > 0; left -= step) {
    ::usleep(static_cast<useconds_t>(std::min(left, step)));
  }
}

// The semaphore is the helper's own (std::counting_semaphore), so its own timed wait serves
// where a dispatch semaphore would take dispatch_semaphore_wait.
bool MacClock::waitFor(std::counting_semaphore<>& semaphore, std::chrono::microseconds slice) {
  return semaphore.try_acquire_for(slice);
}

}  // namespace velmora::platform::macos
