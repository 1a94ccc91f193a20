// The accessibility side of a private desktop, for tests and benchmarks that need toolkits to
// expose their controls: a session bus and the accessibility bus launcher, both run as the
// desktop's user, since the bus takes only the user who started it; and the programs started on
// it. On X the launcher publishes the accessibility bus on the root window; a Wayland session
// has none, and its programs ask org.a11y.Bus on the session bus for it. Everything is stopped by
// its pid when it ends: the registry the bus starts on demand by the pid the bus names for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/x_session.h"

namespace velmora::testing {

// dbus-daemon needs a user it can name: the helper runs as nobody beside these buses.
inline constexpr unsigned busUser = 65534;

// argv run as user (busUser unless given) when we are root, unchanged otherwise.
std::vector<std::string> asBusUser(std::vector<std::string> argv, unsigned user = busUser);

// A text property of the root window, as the server has it now.
std::optional<std::string> rootText(XSession& session, const std::string& name);

class AccessibleDesktop {
 public:
  // Points this process's environment (inherited by what it starts afterwards) at the new
  // session bus, with a home of its own; accessibility stays as the desktop has it (off), and the
  // environment is as before once the desktop has ended. Without launcher, the bus launcher is
  // not started: the session bus starts it on demand, as it does on desktops that do not start it
  // at log-in.
  explicit AccessibleDesktop(XSession& session, bool launcher = true);
  // The same for a Wayland session: everything runs as the session's user, with its runtime
  // folder (where its compositor's socket is), so that the programs and a helper of that user
  // share the buses.
  AccessibleDesktop(unsigned user, const std::string& runtimeDirectory, bool launcher = true);
  ~AccessibleDesktop();
  AccessibleDesktop(const AccessibleDesktop&) = delete;
  AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

  // A program run as the desktop's user, stopped with the desktop.
  ChildProcess& start(const std::vector<std::string>& argv);
  // Stops the programs started so far.
  void stopPrograms() { programs_.clear(); }
  // True once the program with that pid is one of the registry's applications: a toolkit joins
  // the bus a moment after it starts, maybe after its window shows, and until it has joined its
  // controls cannot be read.
  bool onBus(int pid);

 private:
  // Sets up the home, the environment and the buses; runtime: the runtime folder to use, empty
  // for one of the desktop's own.
  void begin(const std::string& runtime, bool launcher);
  // The accessibility bus's address as the desktop's programs find it; empty until it is up.
  std::optional<std::string> accessibilityAddress();
  // A method call through busctl as the desktop's user; its answer line.
  std::optional<std::string> busctl(const std::string& address,
                                    const std::vector<std::string>& call);
  // A method call on the accessibility bus; its answer line.
  std::optional<std::string> ask(const std::vector<std::string>& call);
  void stopRegistry();
  // A service the session bus started: stopped by the pid the bus names for it.
  void stopBusService(const std::string& address, const std::string& name);
  // Sets (or, given none, unsets) a variable of this process's environment, keeping what it was.
  void setVariable(const std::string& name, const std::optional<std::string>& value);

  XSession* session_ = nullptr;  // none on Wayland
  unsigned user_ = busUser;
  std::string home_;
  std::unique_ptr<ChildProcess> sessionBus_;
  std::string sessionAddress_;
  std::unique_ptr<ChildProcess> launcher_;
  std::vector<std::unique_ptr<ChildProcess>> programs_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmora::testing
