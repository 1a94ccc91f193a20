#include "ctl/link/helper_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "ctl/link/exit_status.h"

extern char** environ;

namespace velmora::ctl {
namespace {

// A capture answer is at most about 11 MB of base64; anything far beyond is not a packet.
constexpr std::size_t maxPacketBytes = 64u << 20;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The three pipe pairs, closed on every path unless handed over.
struct Pipes {
  int fds[6] = {-1, -1, -1, -1, -1, -1};
  ~Pipes() {
    for (int& fd : fds) closeFd(fd);
  }
};

}  // namespace

HelperChild::HelperChild(const std::string& program, const std::vector<std::string>& args) {
  Pipes pipes;
  if (::pipe2(pipes.fds, O_CLOEXEC) != 0 || ::pipe2(pipes.fds + 2, O_CLOEXEC) != 0) {
    throw CtlFailure(exitHelper, std::string("cannot create pipes: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[3], 1);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw CtlFailure(exitHelper, "cannot start the helper " + program + ": " + std::strerror(rc) +
                                     " (give its path with --helper PATH)");
  }
  input_ = pipes.fds[1];
  output_ = pipes.fds[2];
  pipes.fds[1] = pipes.fds[2] = -1;
}

HelperChild::~HelperChild() {
  if (pid_ > 0 && !reaped_) stop();
  closeFd(input_);
  closeFd(output_);
}

bool HelperChild::hasEnded() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

bool HelperChild::reapWithin(int timeoutMs) {
  if (reaped_) return true;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int raw = 0;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    if (got < 0 && errno != EINTR) return false;  // not ours to wait for (already reaped)
    if (Clock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

HelperChild::Ending HelperChild::stop(int graceMs) {
  // The end of its input asks the helper to stop: it cancels what is in flight, gives the desktop
  // back what it borrowed and exits. SIGTERM asks the same of one that no longer reads; only one
  // that ignores both is killed. Its output is closed too: a helper blocked writing answers
  // nobody reads would never get to its end (it ignores SIGPIPE; the writes just fail).
  closeFd(input_);
  closeFd(output_);
  if (pid_ <= 0 || reapWithin(graceMs)) return Ending::exited;
  ::kill(pid_, SIGTERM);
  if (reapWithin(graceMs)) return Ending::terminated;
  ::kill(pid_, SIGKILL);
  wait();
  return Ending::killed;
}

std::string HelperChild::describe(Ending ending) {
  switch (ending) {
    case Ending::exited:
      return "it was stopped by closing its input";
    case Ending::terminated:
      return "it did not end when its input was closed and was stopped with SIGTERM";
    case Ending::killed:
      break;
  }
  return "it ignored the end of its input and SIGTERM and was killed (SIGKILL); key codes it "
         "borrowed for typing may stay mapped until the next helper starts, which gives them "
         "back (or run setxkbmap)";
}

bool HelperChild::send(std::string_view bytes) {
  if (input_ < 0) return false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(input_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void HelperChild::closeInput() { closeFd(input_); }

bool HelperChild::takeBufferedLine(std::string& line) {
  const auto end = pending_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    return false;
  }
  line.assign(pending_, 0, end);
  pending_.erase(0, end + 1);
  scanned_ = 0;
  return true;
}

bool HelperChild::readAvailable() {
  if (output_ < 0) return false;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closeFd(output_);
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

HelperChild::Read HelperChild::readLine(std::string& line, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (takeBufferedLine(line)) return Read::line;
    if (pending_.size() > maxPacketBytes) return Read::tooLong;
    if (output_ < 0) return Read::ended;
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Read::timeout;
      wait = static_cast<int>(left);
    }
    pollfd fd{output_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Read::timeout;
    readAvailable();
  }
}

int HelperChild::wait() {
  if (reaped_) return status_;
  if (pid_ <= 0) return -1;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  reaped_ = true;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

std::string defaultHelperPath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string name = "VelmoraMacosDesktopHelper";
  if (error) return name;
  return (self.parent_path() / name).string();
}

}  // namespace velmora::ctl
