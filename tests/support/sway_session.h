// A private Wayland session for tests: sway on its headless backend (no input devices, software
// rendering) with Xwayland, in a runtime folder of its own, run as the given user. Every process
// it starts is stopped by its pid when the session ends; several sessions may run at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace velmora::testing {

class SwaySession {
 public:
  // Starts sway as uid (the caller's own when not root: sway refuses to run as root) and waits
  // until its Xwayland answers.
  // Throws when either does not come up in time (its log says why).
  explicit SwaySession(unsigned uid);
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Xwayland's display (":N") and the compositor's socket, as clients are given them.
  const std::string& display() const { return display_; }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  const std::string& runtimeDirectory() const { return runtime_; }
  // A folder of the session's (its user's, readable by all), removed with it.
  const std::filesystem::path& folder() const { return folder_; }
  // Points this process's environment at the session (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DISPLAY,
  // and no SWAYSOCK, which the helper finds for itself), so that what the test starts afterwards,
  // the helper included, is one of its clients.
  void exportEnvironment() const;
  // argv that runs program with args as the compositor's user, as one of its Wayland clients:
  // its runtime folder and socket in the environment.
  std::vector<std::string> clientCommand(const std::string& program,
                                         const std::vector<std::string>& args) const;
  // What sway wrote to its standard error so far (for a failing test's message).
  std::string log() const;

  // The compositor's pid, for a test that stops or kills it.
  int compositorPid() const;
  // Starts sway again in the same runtime folder once the last one has ended (a test killed it):
  // its clients find it at the same socket name, which the new sway takes over from the dead
  // one. Throws when it does not come up, or comes up at another name.
  void startAgain();

 private:
  void start();
  void waitForXwayland();
  void stop();

  std::filesystem::path folder_;
  std::string runtime_;
  std::string display_;
  std::string waylandDisplay_ = "wayland-1";
  unsigned uid_ = 0;
  std::vector<std::string> argv_;
  std::unique_ptr<ChildProcess> sway_;
};

}  // namespace velmora::testing
