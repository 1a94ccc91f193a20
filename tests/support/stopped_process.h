// A process (an X server, a compositor) stopped with SIGSTOP until continued, however the test
// ends.
#pragma once

#include <signal.h>

#include <utility>

namespace velmora::testing {

class StoppedProcess {
 public:
  explicit StoppedProcess(int pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~StoppedProcess() { resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  void resume() {
    if (pid_ > 0) ::kill(std::exchange(pid_, 0), SIGCONT);
  }

 private:
  int pid_;
};

}  // namespace velmora::testing
