#include "platform/linux/proc_applications.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>

#include "platform/linux/bundle_reader.h"
#include "platform/utf8.h"

namespace velmora::platform::linux_os {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a small /proc file relative to a directory descriptor; ESRCH and friends give nothing.
std::optional<std::string> readAt(int dirFd, const char* name) {
  const Fd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > 65536) break;
  }
  return text;
}

// Seconds since 1970 at boot, from /proc/stat's btime; read once, so start markers never move.
double bootTime() {
  static const double seconds = [] {
    const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto stat = readAt(proc.get(), "stat");
    if (!stat) return 0.0;
    const std::size_t at = stat->find("\nbtime ");
    if (at == std::string::npos) return 0.0;
    long long value = 0;
    const char* begin = stat->data() + at + 7;
    std::from_chars(begin, stat->data() + stat->size(), value);
    return static_cast<double>(value);
  }();
  return seconds;
}

struct StatFields {
  char state = '?';
  unsigned long long startTicks = 0;
};

// /proc/<pid>/stat: the command may hold spaces and parentheses, so fields are counted after the
// last ")".
std::optional<StatFields> parseStat(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return std::nullopt;
  std::string_view rest = stat.substr(close + 2);
  StatFields fields;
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

std::optional<std::string> bundleIdentifierOf(int procDirFd) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(procDirFd, "exe", target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  const auto bundle = enclosingBundle(std::string(target, static_cast<std::size_t>(length)));
  if (!bundle) return std::nullopt;
  const auto info = readBundle(*bundle, {});
  if (!info || !info->infoDictionary) return std::nullopt;
  const auto it = info->infoDictionary->find("CFBundleIdentifier");
  if (it == info->infoDictionary->end() || !it->second) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<RunningApplication> runningApplicationFromProc(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  const Fd procDir(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (procDir.get() < 0) return std::nullopt;

  RunningApplication app;
  app.processIdentifier = pid;
  const auto stat = readAt(procDir.get(), "stat");
  const auto fields = stat ? parseStat(*stat) : std::nullopt;
  if (!fields) {
    // The directory was there a moment ago: the process has gone since.
    app.isTerminated = true;
    return app;
  }
  app.isTerminated = fields->state == 'Z' || fields->state == 'X';
  static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond > 0) {
    app.launchDate =
        bootTime() + static_cast<double>(fields->startTicks) / static_cast<double>(ticksPerSecond);
  }
  if (auto comm = readAt(procDir.get(), "comm")) {
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (!comm->empty()) app.localizedName = repairUtf8(*comm);
  }
  if (!app.isTerminated) app.bundleIdentifier = bundleIdentifierOf(procDir.get());
  return app;
}

}  // namespace velmora::platform::linux_os
