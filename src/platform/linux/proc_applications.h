// Running applications as /proc shows them, for every Linux backend.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/linux/proc_entry.h"
#include "platform/platform.h"

namespace velmora::platform::linux_os {

// The process as a running application: terminated once it is gone or a zombie; the launch date
// from its start time (clock ticks since boot plus the boot time, read once per helper process, so
// a process's marker never changes while the helper runs); the bundle identifier of the ".app"
// bundle its executable lies in, if any; the name from its command; its parent and executable as
// /proc names them. Empty when /proc has never heard of it.
std::optional<RunningApplication> runningApplicationFromProc(std::int32_t pid);
// The same, from an entry already read.
RunningApplication runningApplicationOf(const ProcEntry& process);

}  // namespace velmora::platform::linux_os
