// A child process on pipes, the way the host starts the helper.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/pipe_lines.h"

namespace velmora::testing {

struct ExitInfo {
  bool exited = false;  // false: ended by a signal
  int status = -1;      // exit status, or the signal number
  long maxRssKiB = 0;
};

class ChildProcess {
 public:
  // argv[0] is the program; runs it with fresh pipes for its three standard streams.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Kills the child by its pid if it is still running, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // False once the child has closed its input (EPIPE).
  bool write(const std::string& bytes);
  void closeInput();
  void closeOutput();
  // The next output line without its line feed; empty when none arrives in time.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to end (killing it after the timeout) and collects the rest of its output.
  ExitInfo wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Once the child has ended: what it wrote after the lines read so far, and to standard error.
  std::string remainingOutput() { return output_.readRest(); }
  std::string errorOutput() { return error_.readRest(); }

 private:
  void drainAvailable(int timeoutMs);

  int pid_ = -1;
  int input_ = -1;
  PipeLines output_;
  PipeLines error_;
  std::optional<ExitInfo> exit_;
};

// argv that runs program as uid under setpriv when we are root, or directly otherwise.
std::vector<std::string> commandAsUser(const std::string& program,
                                       const std::vector<std::string>& args, unsigned uid);

}  // namespace velmora::testing
