#include "platform/wayland/windows/sway_ipc.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/platform.h"

namespace velmora::platform::wayland {
namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerBytes = sizeof magic + 8;

int remainingMs(SwayIpc::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

// Waits until fd is ready for events, the deadline passes or the request running on this thread
// is cancelled (looked at between 25 ms slices).
bool await(int fd, short events, SwayIpc::Deadline deadline) {
  for (;;) {
    if (RequestScope::requestCanceled()) return false;
    const int left = remainingMs(deadline);
    if (left == 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, std::min(left, 25));
    if (ready > 0) return (entry.revents & (events | POLLHUP)) != 0 && !(entry.revents & POLLNVAL);
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool sendAll(int fd, const char* data, std::size_t size, SwayIpc::Deadline deadline) {
  while (size > 0) {
    if (!await(fd, POLLOUT, deadline)) return false;
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t size, SwayIpc::Deadline deadline) {
  while (size > 0) {
    if (!await(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A connected socket, or -1.
int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A Unix socket connects at once or not at all (a listener with a full backlog is EAGAIN).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// "sway-ipc.<uid>.<pid>.sock": the pid, when the name is ours.
std::optional<pid_t> swayPidOf(const std::string& name, uid_t uid) {
  const std::string prefix = "sway-ipc." + std::to_string(uid) + ".";
  const std::string suffix = ".sock";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(digits));
}

}  // namespace

std::optional<std::string> SwayIpc::locate() {
  // A sway started again after the one that named it ended has another socket: then the
  // runtime folder says which.
  if (const char* named = std::getenv("SWAYSOCK"); named && *named) {
    const std::string path(named);
    const auto pid = swayPidOf(path.substr(path.rfind('/') + 1), ::getuid());
    if (!pid || ::kill(*pid, 0) == 0 || errno != ESRCH) return path;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  DIR* folder = ::opendir(runtime);
  if (!folder) return std::nullopt;
  std::optional<std::string> found;
  // A sway that crashed leaves its socket behind: only a running one's counts. Bounded, as a
  // runtime folder holds few entries, but a strange one is not read to its end.
  int examined = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (++examined > 4096) break;
    const auto pid = swayPidOf(entry->d_name, ::getuid());
    if (!pid || (::kill(*pid, 0) != 0 && errno == ESRCH)) continue;
    found = std::string(runtime) + "/" + entry->d_name;
    break;
  }
  ::closedir(folder);
  return found;
}

std::optional<std::string> SwayIpc::request(std::uint32_t type, const std::string& payload,
                                            Deadline deadline) const {
  if (payload.size() > maxReplyBytes) return std::nullopt;
  const linux_os::UniqueFd fd(connectTo(path_));
  if (fd.get() < 0) return std::nullopt;
  std::string message(magic, sizeof magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);  // the host's byte order
  message.append(reinterpret_cast<const char*>(&type), 4);
  message += payload;
  if (!sendAll(fd.get(), message.data(), message.size(), deadline)) return std::nullopt;

  char header[headerBytes];
  if (!readAll(fd.get(), header, sizeof header, deadline)) return std::nullopt;
  if (std::memcmp(header, magic, sizeof magic) != 0) return std::nullopt;
  std::uint32_t replyLength = 0, replyType = 0;
  std::memcpy(&replyLength, header + sizeof magic, 4);
  std::memcpy(&replyType, header + sizeof magic + 4, 4);
  if (replyType != type || replyLength > maxReplyBytes) return std::nullopt;
  std::string reply(replyLength, '\0');
  if (!readAll(fd.get(), reply.data(), reply.size(), deadline)) return std::nullopt;
  return reply;
}

}  // namespace velmora::platform::wayland
