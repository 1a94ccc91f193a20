// What /proc shows of one process, read once: its stat line's command name, state and start
// time, and its executable. The running-application view and the protected classification both
// read from one entry, so a lookup opens each file once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform::linux_os {

struct ProcEntry {
  std::int32_t pid = 0;
  // From /proc/<pid>/stat; empty when it could not be read (the process went in between).
  std::optional<char> state{};
  unsigned long long startTicks = 0;  // clock ticks since boot
  // The command name as /proc/<pid>/comm shows it, taken from the stat line; empty with it.
  std::string command;
  // /proc/<pid>/exe as the kernel names it (" (deleted)" included); empty when unreadable (another
  // user's process, a kernel thread, a zombie).
  std::optional<std::string> executable{};
  // The base name of argument 0, read only when neither the executable nor the command name can
  // tell the program (unreadable executable, command name cut at its limit).
  std::optional<std::string> argumentZero{};
};

inline constexpr std::size_t commandNameLimit = 15;  // the kernel cuts comm to 15 bytes

// Empty when /proc has no folder for the pid (never was, or gone and reaped).
std::optional<ProcEntry> readProcEntry(std::int32_t pid);

}  // namespace velmora::platform::linux_os
