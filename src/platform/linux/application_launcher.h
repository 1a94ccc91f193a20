// Starting an application bundle's executable on Linux, for every Linux backend.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

// Spawns the bundle's executable, or the configuration's program with its argument vector and
// working directory (no shell), in a session of its own, standard streams on
// /dev/null, the configuration's variables added to the inherited environment; completes with the
// new process id once the program has really started, or with an error.
void openApplicationBundle(FileSystem& files, const std::string& bundlePath,
                           const OpenConfiguration& configuration,
                           Completion<std::int32_t> completion);

}  // namespace velmora::platform::linux_os
