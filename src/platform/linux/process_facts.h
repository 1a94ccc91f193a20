// Facts about the helper's own process and the system clock, as Linux reports them.
#pragma once

#include "platform/platform.h"

namespace velmora::platform::linux_os {

class LinuxProcessInfo final : public ProcessInfo {
 public:
  std::uint32_t effectiveUserId() override;
  std::int32_t parentProcessId() override;
};

class MonotonicClock final : public Clock {
 public:
  double systemUptime() override;
  void sleepFor(std::chrono::microseconds duration) override;
  bool waitFor(std::counting_semaphore<>& semaphore, std::chrono::microseconds slice) override;
};

}  // namespace velmora::platform::linux_os
