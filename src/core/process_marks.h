// What tells one process instance from another, and whether a process is the host application.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace velmora {

// The process start marker: the launch time in milliseconds since 1970 when known, the pid
// otherwise, never below 1; in decimal. A pid reused by another process gets another marker.
std::string processTicks(const platform::RunningApplication& app);

// True for the helper's parent and for any process carrying the host application's bundle
// identifier. Needs the globals installed.
bool isOrvaneProcess(platform::Platform& platform, std::int32_t pid);
// The same for a process whose running application was already looked up.
bool isOrvaneProcess(std::int32_t pid, const platform::RunningApplication& app);

}  // namespace velmora
