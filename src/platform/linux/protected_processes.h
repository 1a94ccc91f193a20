// Login, authentication and lock-screen programs on Linux: the processes whose windows the
// helper never lists, focuses or types into. No Linux process carries a bundle identifier, so
// they are known by their executable.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/linux/proc_entry.h"

namespace velmora::platform::linux_os {

// True for the executable name (no folder) of an authentication agent or prompter (polkit
// agents, gcr-prompter, pinentry, ssh-askpass), a screen locker or a greeter. Case is ignored.
bool isProtectedExecutableName(std::string_view name);

// True when any of the process's names (its executable file, its command name, its argument 0
// when the others cannot tell) is protected. A process can rename itself into the set, never out
// of it: its executable file still names it.
bool isProtectedProcess(std::int32_t pid);
// The same, from an entry already read.
bool isProtectedProcess(const ProcEntry& process);

}  // namespace velmora::platform::linux_os
