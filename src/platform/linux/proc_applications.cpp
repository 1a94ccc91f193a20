#include "platform/linux/proc_applications.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/linux/bundle_reader.h"
#include "platform/utf8.h"

namespace velmora::platform::linux_os {
namespace {

// Seconds since 1970 at boot, from /proc/stat's btime; read once, so start markers never move.
double bootTime() {
  static const double seconds = [] {
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0.0;
    std::string stat;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && stat.size() < 1 << 20) {
      stat.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const std::size_t at = stat.find("\nbtime ");
    if (at == std::string::npos) return 0.0;
    long long value = 0;
    const char* begin = stat.data() + at + 7;
    std::from_chars(begin, stat.data() + stat.size(), value);
    return static_cast<double>(value);
  }();
  return seconds;
}

// A bundle's identifier as its Info.plist said when last read: the file is read again only when
// it is another file or was changed since (inode, size, modification and change times).
class BundleIdentifiers {
 public:
  std::optional<std::string> of(const std::string& bundle) {
    struct stat info {};
    if (::stat((bundle + "/Contents/Info.plist").c_str(), &info) != 0) return std::nullopt;
    const Version version{info.st_dev,         info.st_ino,          info.st_size,
                          info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                          info.st_ctim.tv_nsec};
    {
      std::lock_guard guard(lock_);
      const auto known = known_.find(bundle);
      if (known != known_.end() && known->second.version == version) {
        return known->second.identifier;
      }
    }
    auto identifier = read(bundle);
    std::lock_guard guard(lock_);
    if (known_.size() >= maxKnown) known_.clear();  // bounded: a helper sees few bundles
    known_[bundle] = Known{version, identifier};
    return identifier;
  }

 private:
  using Version = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;
  struct Known {
    Version version;
    std::optional<std::string> identifier;
  };
  static constexpr std::size_t maxKnown = 64;

  static std::optional<std::string> read(const std::string& bundle) {
    const auto info = readBundle(bundle, {});
    if (!info || !info->infoDictionary) return std::nullopt;
    const auto it = info->infoDictionary->find("CFBundleIdentifier");
    if (it == info->infoDictionary->end() || !it->second) return std::nullopt;
    return it->second;
  }

  std::mutex lock_;
  std::map<std::string, Known> known_;
};

std::optional<std::string> bundleIdentifierOf(const std::string& executable) {
  static BundleIdentifiers identifiers;
  const auto bundle = enclosingBundle(executable);
  if (!bundle) return std::nullopt;
  return identifiers.of(*bundle);
}

}  // namespace

RunningApplication runningApplicationOf(const ProcEntry& process) {
  RunningApplication app;
  app.processIdentifier = process.pid;
  if (!process.state) {
    // The folder was there a moment ago: the process has gone since.
    app.isTerminated = true;
    return app;
  }
  app.isTerminated = *process.state == 'Z' || *process.state == 'X';
  static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond > 0) {
    app.launchDate =
        bootTime() + static_cast<double>(process.startTicks) / static_cast<double>(ticksPerSecond);
  }
  if (!process.command.empty()) app.localizedName = repairUtf8(process.command);
  if (process.parentPid > 0) app.parentProcessIdentifier = process.parentPid;
  if (process.executable) app.executablePath = repairUtf8(*process.executable);
  if (!app.isTerminated && process.executable) {
    app.bundleIdentifier = bundleIdentifierOf(*process.executable);
  }
  return app;
}

std::optional<RunningApplication> runningApplicationFromProc(std::int32_t pid) {
  const auto process = readProcEntry(pid);
  if (!process) return std::nullopt;
  return runningApplicationOf(*process);
}

}  // namespace velmora::platform::linux_os
