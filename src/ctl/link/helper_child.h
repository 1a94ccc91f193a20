// The helper as a child process on three pipes, started the way the host starts it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ctl {

class HelperChild {
 public:
  enum class Read { line, timeout, ended, tooLong };
  // How stop() ended it: at the end of its input, by SIGTERM, or killed (SIGKILL) after both.
  enum class Ending { exited, terminated, killed };
  // How long a helper may take to end after its input closes, and again after SIGTERM: giving
  // back spare key codes waits out a grace and, on a server that stopped answering, a second for
  // each of a few round trips.
  static constexpr int defaultEndingGraceMs = 5000;

  // Runs program with args; its standard error is ours. Throws CtlFailure (exitHelper).
  HelperChild(const std::string& program, const std::vector<std::string>& args);
  // Stops the child (stop()) if it has not been reaped.
  ~HelperChild();
  HelperChild(const HelperChild&) = delete;
  HelperChild& operator=(const HelperChild&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the child has ended (killed, crashed), without reaping it: wait() and stop() still
  // report how it ended.
  bool hasEnded() const;
  int outputFd() const { return output_; }

  // Writes all bytes; false once the child no longer reads its input.
  bool send(std::string_view bytes);
  void closeInput();

  // The next output line without its line feed, waiting up to timeoutMs (negative: forever).
  Read readLine(std::string& line, int timeoutMs);
  // A complete line already received, without reading.
  bool takeBufferedLine(std::string& line);
  // One read of whatever is there; false at the end of the child's output.
  bool readAvailable();

  // Waits for the child to end; its exit status, or 128 + the signal that ended it.
  int wait();
  // Ends the child the way that lets it give the desktop back what it borrowed: closes its input
  // (and its output, which it no longer needs to write) and waits, then sends SIGTERM and waits,
  // and only then kills it (SIGKILL, which leaves borrowed key codes mapped until the next
  // helper starts). Reaps it.
  // Each wait lasts `grace` at most.
  Ending stop(int graceMs = defaultEndingGraceMs);
  // What stop() did, in words, with what to do about a kill.
  static std::string describe(Ending ending);

 private:
  // Reaps the child if it ends within timeoutMs; true once it has been reaped.
  bool reapWithin(int timeoutMs);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ already known to hold no line feed
};

// The helper next to this executable.
std::string defaultHelperPath();

}  // namespace velmora::ctl
