#include "platform/linux/proc_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace velmora::platform::linux_os {
namespace {

// A small /proc file, up to `limit` bytes. A /proc file hands over all it has in one read when
// the buffer is large enough, so a short read ends it without asking again for the end of the
// file. `gone` tells a process that is no more from a file that could not be read.
std::optional<std::string> readSmallFile(const char* path, std::size_t limit,
                                         bool* gone = nullptr) {
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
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

struct StatFields {
  std::string_view command;
  char state = '?';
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
  // Fields after the command are numbered from 3 (state); the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space + 1);
  }
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), fields.startTicks);
  if (error != std::errc()) return std::nullopt;
  return fields;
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

  ProcEntry entry;
  entry.pid = pid;
  // The stat line carries the command name as /proc/<pid>/comm shows it (the kernel writes both
  // with the same routine), so one file serves for both.
  bool gone = false;
  if (const auto stat = readSmallFile(file("/stat"), 65536, &gone)) {
    if (const auto fields = parseStat(*stat)) {
      entry.state = fields->state;
      entry.startTicks = fields->startTicks;
      entry.command = fields->command;
    }
  } else if (gone) {
    return std::nullopt;
  }
  char target[4096];
  const ssize_t length = ::readlink(file("/exe"), target, sizeof target);
  if (length > 0) entry.executable.emplace(target, static_cast<std::size_t>(length));
  if (!entry.executable && entry.command.size() >= commandNameLimit) {
    if (const auto commandLine = readSmallFile(file("/cmdline"), 4096)) {
      // Argument 0 ends at its terminator; the base name is the program's.
      const std::string_view first(commandLine->c_str());
      const auto slash = first.rfind('/');
      entry.argumentZero.emplace(slash == std::string_view::npos ? first : first.substr(slash + 1));
    }
  }
  return entry;
}

}  // namespace velmora::platform::linux_os
