#include "platform/linux/proc_applications.h"

namespace velmora::platform::linux_os {

std::optional<RunningApplication> runningApplicationFromProc(std::int32_t) { return std::nullopt; }

}  // namespace velmora::platform::linux_os
