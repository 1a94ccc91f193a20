#include "platform/wayland/input/session_lock_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/protected_processes.h"

namespace velmora::platform::wayland {

namespace {

// The lockers that take a wlroots session (input inhibitor or ext-session-lock), and the X ones
// that run under Xwayland.
constexpr std::array<std::string_view, 10> lockerNames = {
    "swaylock",     "gtklock", "waylock",     "hyprlock", "i3lock",
    "i3lock-color", "slock",   "xsecurelock", "physlock", "kscreenlocker_g"};

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Whether the process runs for our user (its real uid, from status, which every user can read);
// a status that cannot be read is taken as ours.
bool runsForUs(int procFd, std::string_view pid) {
  const std::string path = std::string(pid) + "/status";
  const int fd = ::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[2048];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return true;
  buffer[n] = '\0';
  const char* uid = std::strstr(buffer, "\nUid:");
  if (!uid) return true;
  char* end = nullptr;
  const unsigned long real = std::strtoul(uid + 5, &end, 10);
  return end == uid + 5 || real == static_cast<unsigned long>(::getuid());
}

}  // namespace

bool isSessionLockerName(std::string_view commandName) {
  if (!platform::linux_os::isProtectedExecutableName(commandName) &&
      commandName.size() < platform::linux_os::commandNameLimit) {
    return false;
  }
  for (const auto name : lockerNames) {
    // The kernel cuts a command name to 15 bytes.
    if (commandName == name.substr(0, platform::linux_os::commandNameLimit)) return true;
  }
  return false;
}

bool SessionLockProbe::locked() const {
  std::unique_ptr<DIR, DirClose> proc{::opendir(procRoot_.c_str())};
  if (!proc) return true;
  const int procFd = ::dirfd(proc.get());
  bool sawOne = false;
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string path = std::string(name) + "/comm";
    const int fd = ::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) continue;
    sawOne = true;
    std::string_view command(buffer, static_cast<std::size_t>(n));
    if (command.ends_with('\n')) command.remove_suffix(1);
    // Another user's locker locks that user's session, not ours.
    if (isSessionLockerName(command) && runsForUs(procFd, name)) return true;
  }
  // Not even our own process was there: a /proc that shows nothing tells nothing.
  return !sawOne;
}

}  // namespace velmora::platform::wayland
