#include "platform/linux/application_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/linux/unique_fd.h"

extern char** environ;

namespace velmora::platform::linux_os {
namespace {

// Kept above the standard streams, so that placing /dev/null on them never lands on itself.
int duplicateAboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    const std::string name(text.substr(0, equals));
    if (!added.contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

bool readFully(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, bytes + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

void writeFully(int fd, const void* from, std::size_t size) {
  const auto* bytes = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

void closeAllAbove2Except(int keep) {
  if (::close_range(3, static_cast<unsigned>(keep) - 1, 0) != 0 ||
      ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) != 0) {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 65536); ++fd) {
      if (fd != keep) ::close(static_cast<int>(fd));
    }
  }
}

// Runs in the grandchild, after fork: only async-signal-safe calls from here to execve.
[[noreturn]] void becomeProgram(const char* path, char* const argv[], char* const envp[],
                                const char* workingDirectory, int devNull, int report) {
  ::setsid();
  if (workingDirectory != nullptr && ::chdir(workingDirectory) != 0) {
    const int error = errno;
    writeFully(report, &error, sizeof error);
    ::_exit(127);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stream = 0; stream <= 2; ++stream) {
    if (::dup2(devNull, stream) < 0) {
      const int error = errno;
      writeFully(report, &error, sizeof error);
      ::_exit(127);
    }
  }
  closeAllAbove2Except(report);  // the report pipe itself closes on exec
  ::execve(path, argv, envp);
  const int error = errno;
  writeFully(report, &error, sizeof error);
  ::_exit(127);
}

struct SpawnOutcome {
  pid_t pid = -1;
  int error = 0;  // errno of the failed step, 0 on success
};

// Starts the program as a grandchild, so it is never the helper's to reap: the child in
// between reports the grandchild's pid and exits at once. The pipe reports an exec failure; its
// end of file means the program is running.
SpawnOutcome spawnDetached(const std::string& path, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::optional<std::string>& workingDirectory) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  if (arguments.empty()) argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const UniqueFd devNull(duplicateAboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (devNull.get() < 0) return {-1, errno};
  // Two pipes, so the pid and an exec failure can never be mistaken for each other.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, errno};
  const UniqueFd pidRead(duplicateAboveStandardStreams(ends[0]));
  UniqueFd pidWrite(duplicateAboveStandardStreams(ends[1]));
  if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, errno};
  const UniqueFd execRead(duplicateAboveStandardStreams(ends[0]));
  UniqueFd execWrite(duplicateAboveStandardStreams(ends[1]));
  if (pidRead.get() < 0 || pidWrite.get() < 0 || execRead.get() < 0 || execWrite.get() < 0) {
    return {-1, EMFILE};
  }

  const pid_t middle = ::fork();
  if (middle < 0) return {-1, errno};
  if (middle == 0) {
    const pid_t program = ::fork();
    if (program == 0) {
      becomeProgram(path.c_str(), argv.data(), envp.data(),
                    workingDirectory ? workingDirectory->c_str() : nullptr, devNull.get(),
                    execWrite.get());
    }
    const std::int32_t reported = program < 0 ? -errno : program;
    writeFully(pidWrite.get(), &reported, sizeof reported);
    ::_exit(0);
  }
  pidWrite.reset();
  execWrite.reset();
  std::int32_t reported = 0;
  const bool gotPid = readFully(pidRead.get(), &reported, sizeof reported);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!gotPid) return {-1, ECHILD};
  if (reported < 0) return {-1, -reported};
  int execError = 0;
  if (readFully(execRead.get(), &execError, sizeof execError)) return {-1, execError};
  return {reported, 0};
}

std::exception_ptr launchError(const std::string& message) {
  return std::make_exception_ptr(std::runtime_error(message));
}

}  // namespace

void openApplicationBundle(FileSystem& files, const std::string& bundlePath,
                           const OpenConfiguration& configuration,
                           Completion<std::int32_t> completion) {
  std::string executable;
  if (configuration.program) {
    executable = *configuration.program;  // an entry's program, with its own command line
  } else {
    const auto bundle = files.openBundle(bundlePath);
    if (!bundle || !bundle->executablePath) {
      completion(std::nullopt, launchError("not an application bundle"));
      return;
    }
    executable = *bundle->executablePath;
  }
  // Checked again here, just before the start: a link put into the path since the bundle was
  // inspected would otherwise lead somewhere the deny policy never looked.
  const auto resolved = files.resolvingSymlinks(executable);
  if (!resolved || *resolved != executable) {
    completion(std::nullopt, launchError("the bundle's executable is reached through a link"));
    return;
  }
  if (!files.isExecutableFile(executable)) {
    completion(std::nullopt, launchError("the bundle's executable cannot be run"));
    return;
  }
  const SpawnOutcome outcome =
      spawnDetached(executable, configuration.arguments,
                    mergedEnvironment(configuration.environment), configuration.workingDirectory);
  if (outcome.error != 0) {
    completion(std::nullopt, launchError(std::string("cannot start the program: ") +
                                         std::strerror(outcome.error)));
    return;
  }
  completion(outcome.pid, nullptr);
}

}  // namespace velmora::platform::linux_os
