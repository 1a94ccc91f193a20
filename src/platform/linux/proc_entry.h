// What /proc shows of one process, read once: its stat line's command name, state, parent and
// start time, and its executable. The running-application view and the protected classification
// both read from one entry, so a lookup opens each file once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform::linux_os {

struct ProcEntry {
  std::int32_t pid = 0;
  // From /proc/<pid>/stat; empty when it could not be read (the process went in between).
  std::optional<char> state{};
  unsigned long long startTicks = 0;  // clock ticks since boot
  std::int32_t parentPid = 0;         // from the stat line too; 0 for the first processes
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

// One process's /proc folder and stat file held open, for a process read again and again (the
// target of typed text is read before every character). The descriptors stay bound to the
// process they were opened for: a read through them answers for it, or fails once it is gone,
// never for a newer process that got the same pid. A read costs two system calls instead of
// four, with no path lookups.
class HeldProcEntry {
 public:
  explicit HeldProcEntry(std::int32_t pid);
  HeldProcEntry(HeldProcEntry&& other) noexcept;
  HeldProcEntry& operator=(HeldProcEntry&&) = delete;
  ~HeldProcEntry();

  // What readProcEntry(pid) answers now. Once the held process is gone, the pid is looked up
  // afresh (it may name another process by now) and that one is held from then on.
  std::optional<ProcEntry> read();

 private:
  void open();
  void close();
  std::int32_t pid_;
  int folder_ = -1;
  int stat_ = -1;
};

}  // namespace velmora::platform::linux_os
