// Runs the built velmora-ctl (and through it the built helper) as a child, the way a person
// runs it from a shell, and collects what it printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::ctltest {

struct CtlRun {
  int status = -1;  // exit status; 128 + signal when ended by one
  std::string out;
  std::string err;
};

struct CtlEnvironment {
  // The X display the helper should reach; none means a machine without a display (DISPLAY and
  // WAYLAND_DISPLAY removed). An X session harness plugs in here.
  std::optional<std::string> display;
  // Run as this uid (through setpriv, from a copy every user can reach) when we are root; as
  // ourselves otherwise. None: as ourselves.
  std::optional<unsigned> uid;
  // More NAME=VALUE variables for velmora-ctl and the helper it starts.
  std::vector<std::string> variables;
};

CtlRun runCtl(const std::vector<std::string>& args, const CtlEnvironment& environment = {},
              const std::string& input = "");

// An unprivileged uid for tests that need the helper to act (it refuses to act as root).
constexpr unsigned unprivilegedUid = 64999;

}  // namespace velmora::ctltest
