#pragma once

// A private X display for one test program: Xvfb on a free display number and, when asked,
// openbox managing it. Both are started here and stopped by their pids.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::x11io_test {

class XSession {
 public:
  XSession(int width, int height, bool withWindowManager);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return !display_.empty() && (!withWm_ || wmReady_); }
  const std::string& display() const { return display_; }
  pid_t serverPid() const { return server_; }

  // Runs a tool against this display and waits for it; true on exit status 0.
  bool run(const std::vector<std::string>& argv,
           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1) const;
  bool waitForWindowManager();

  std::string display_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
  bool withWm_ = false;
  bool wmReady_ = false;
};

// Stops a child: SIGTERM, then SIGKILL after a grace period; always reaped.
void stopChild(pid_t pid);

}  // namespace velmora::x11io_test
