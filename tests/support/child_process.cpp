#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::testing {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

namespace {

// A copy of a program in a folder every user may enter, removed when the test process ends: the
// build tree may lie under a folder (root's home, say) that another user cannot reach.
class SharedCopy {
 public:
  explicit SharedCopy(const std::string& program) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-user-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    path_ = (folder_ / std::filesystem::path(program).filename()).string();
    std::filesystem::copy_file(program, path_);
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~SharedCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

const std::string& sharedCopyOf(const std::string& program) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<SharedCopy>> copies;
  std::lock_guard guard(lock);
  auto& copy = copies[program];
  if (!copy) copy = std::make_unique<SharedCopy>(program);
  return copy->path();
}

}  // namespace

std::vector<std::string> commandAsUser(const std::string& program,
                                       const std::vector<std::string>& args, unsigned uid) {
  std::vector<std::string> argv;
  if (::geteuid() != 0) {
    argv.push_back(program);
  } else {
    const std::string id = std::to_string(uid);
    argv = {"/usr/bin/setpriv",   "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
            sharedCopyOf(program)};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
}

ChildProcess::~ChildProcess() {
  if (!exit_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeFd(input_);
}

bool ChildProcess::write(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(input_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::closeInput() { closeFd(input_); }
void ChildProcess::closeOutput() { output_.close(); }

void ChildProcess::drainAvailable(int timeoutMs) {
  pollfd fds[2] = {{output_.fd(), POLLIN, 0}, {error_.fd(), POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return;
  if (fds[0].revents) output_.readOnce();
  if (fds[1].revents) error_.readOnce();
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  return output_.readLine(timeout);
}

ExitInfo ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_) return *exit_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::wait4(pid_, &status, 0, &usage);
      break;
    }
    if (output_.fd() >= 0 || error_.fd() >= 0) {
      drainAvailable(10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  while (output_.fd() >= 0 || error_.fd() >= 0) drainAvailable(1000);
  ExitInfo info;
  info.exited = WIFEXITED(status);
  info.status = info.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  info.maxRssKiB = usage.ru_maxrss;
  exit_ = info;
  return info;
}

}  // namespace velmora::testing
