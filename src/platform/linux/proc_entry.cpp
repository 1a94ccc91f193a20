#include "platform/linux/proc_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace velmora::platform::linux_os {
namespace {

// A small /proc file, up to `limit` bytes. A /proc file hands over all it has in one read when
// the buffer is large enough, so a short read ends it without asking again for the end of the
// file. `gone` tells a process that is no more from a file that could not be read.
std::optional<std::string> readSmallFileAt(int folder, const char* path, std::size_t limit,
                                           bool* gone = nullptr) {
  const UniqueFd fd(::openat(folder, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (gone) *gone = errno == ENOENT || errno == ESRCH;
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < sizeof buffer) break;
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::optional<std::string> readSmallFile(const char* path, std::size_t limit,
                                         bool* gone = nullptr) {
  return readSmallFileAt(AT_FDCWD, path, limit, gone);
}

struct StatFields {
  std::string_view command;
  char state = '?';
  std::int32_t parentPid = 0;
  unsigned long long startTicks = 0;
};

// /proc/<pid>/stat: "pid (command) state ...". The command may hold spaces and parentheses, so
// it runs from the first "(" to the last ")" and fields are counted after that.
std::optional<StatFields> parseStat(std::string_view stat) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= stat.size()) {
    return std::nullopt;
  }
  std::string_view rest = stat.substr(close + 2);
  StatFields fields;
  fields.command = stat.substr(open + 1, close - open - 1);
  fields.state = rest.front();
  // Fields after the command are numbered from 3 (state); the parent is field 4 and the start
  // time field 22.
  for (int field = 3; field < 22; ++field) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space + 1);
    if (field == 3) {
      const auto parent = std::from_chars(rest.data(), rest.data() + rest.size(), fields.parentPid);
      if (parent.ec != std::errc()) return std::nullopt;
    }
  }
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), fields.startTicks);
  if (error != std::errc()) return std::nullopt;
  return fields;
}

// The fields of one process from its stat text and its executable link, reading argument 0 only
// when those cannot tell the program. `gone` is for a stat file that could not be read.
std::optional<ProcEntry> assembleEntry(std::int32_t pid, const std::optional<std::string>& stat,
                                       bool gone, const std::optional<std::string>& executable,
                                       const std::function<std::optional<std::string>()>& cmdline) {
  ProcEntry entry;
  entry.pid = pid;
  if (stat) {
    if (const auto fields = parseStat(*stat)) {
      entry.state = fields->state;
      entry.startTicks = fields->startTicks;
      entry.parentPid = fields->parentPid;
      entry.command = fields->command;
    }
  } else if (gone) {
    return std::nullopt;
  }
  entry.executable = executable;
  if (!entry.executable && entry.command.size() >= commandNameLimit) {
    if (const auto commandLine = cmdline()) {
      // Argument 0 ends at its terminator; the base name is the program's.
      const std::string_view first(commandLine->c_str());
      const auto slash = first.rfind('/');
      entry.argumentZero.emplace(slash == std::string_view::npos ? first : first.substr(slash + 1));
    }
  }
  return entry;
}

std::optional<std::string> linkTarget(int folder, const char* path) {
  char target[4096];
  const ssize_t length = ::readlinkat(folder, path, target, sizeof target);
  if (length <= 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<ProcEntry> readProcEntry(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  // Paths rather than a folder descriptor: two system calls fewer per process, which a listing
  // of many windows feels. A pid is not handed out again between two calls microseconds apart.
  char path[48];
  const auto written = std::to_chars(path + 6, path + 24, pid);
  if (written.ec != std::errc()) return std::nullopt;
  char* const end = written.ptr;
  std::char_traits<char>::copy(path, "/proc/", 6);
  const auto file = [&](const char* name) {
    std::char_traits<char>::copy(end, name, std::char_traits<char>::length(name) + 1);
    return path;
  };
  // The stat line carries the command name as /proc/<pid>/comm shows it (the kernel writes both
  // with the same routine), so one file serves for both.
  bool gone = false;
  const auto stat = readSmallFile(file("/stat"), 65536, &gone);
  if (!stat && gone) return std::nullopt;
  return assembleEntry(pid, stat, gone, linkTarget(AT_FDCWD, file("/exe")),
                       [&] { return readSmallFile(file("/cmdline"), 4096); });
}

HeldProcEntry::HeldProcEntry(std::int32_t pid) : pid_(pid) { open(); }

HeldProcEntry::HeldProcEntry(HeldProcEntry&& other) noexcept
    : pid_(other.pid_), folder_(other.folder_), stat_(other.stat_) {
  other.folder_ = other.stat_ = -1;
}

HeldProcEntry::~HeldProcEntry() { close(); }

void HeldProcEntry::open() {
  if (pid_ <= 0) return;
  char path[32];
  const auto written = std::to_chars(path + 6, path + sizeof path - 1, pid_);
  if (written.ec != std::errc()) return;
  std::char_traits<char>::copy(path, "/proc/", 6);
  *written.ptr = 0;
  folder_ = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ >= 0) stat_ = ::openat(folder_, "stat", O_RDONLY | O_CLOEXEC);
}

void HeldProcEntry::close() {
  if (stat_ >= 0) ::close(stat_);
  if (folder_ >= 0) ::close(folder_);
  folder_ = stat_ = -1;
}

std::optional<ProcEntry> HeldProcEntry::read() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (stat_ >= 0) {
      char buffer[4096];
      ssize_t got = -1;
      do {
        got = ::pread(stat_, buffer, sizeof buffer, 0);
      } while (got < 0 && errno == EINTR);
      // A stat line never fills the buffer (the command name is at most 64 bytes); one that
      // does is read by path, as readProcEntry reads it.
      if (got > 0 && static_cast<std::size_t>(got) < sizeof buffer) {
        const std::string stat(buffer, static_cast<std::size_t>(got));
        const int folder = folder_;
        return assembleEntry(pid_, stat, false, linkTarget(folder, "exe"),
                             [folder] { return readSmallFileAt(folder, "cmdline", 4096); });
      }
    }
    // Gone (or never opened): the pid may name another process by now.
    close();
    if (attempt == 0) open();
  }
  return readProcEntry(pid_);
}

}  // namespace velmora::platform::linux_os
