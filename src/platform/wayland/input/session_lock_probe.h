// Whether a screen locker holds the session, as an unprivileged client of sway 1.7 can know it.
// The compositor says nothing of a lock to other clients: ext-session-lock and the wlr input
// inhibitor are offered whether or not a lock is on, and while swaylock holds the inhibitor the
// compositor sends our virtual keys to swaylock (its password field). A locker on wlroots runs
// as long as the session is locked and ends with the unlock, so a running locker process is the
// lock, of the session of the user it runs for: another user's locker (another seat, a switched-
// away session) locks nothing of ours. Lockers are known by their command name, through the Linux
// protected-program classifier (a locker is a protected program); daemons that only start a locker
// (xss-lock, swayidle) are not a lock themselves.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace velmora::platform::wayland {

// A protected program that locks a Wayland session while it runs.
bool isSessionLockerName(std::string_view commandName);

class SessionLockProbe {
 public:
  // procRoot: where /proc is (tests point it elsewhere).
  explicit SessionLockProbe(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
  // True while a locker runs, and when /proc cannot be read at all (no telling: refused, as
  // secure input).
  bool locked() const;

 private:
  std::string procRoot_;
};

}  // namespace velmora::platform::wayland
