// One sandbox of the fleet: a private Xvfb with openbox, a desktop of text (editor, clock,
// calculator, logo) with a fixture window in front to click and type into, and one
// `velmora-ctl mcp --listen 127.0.0.1:0` on it (as an unprivileged user when we are root),
// stopped by its pid with SIGTERM as a service manager would, its helper after it if left.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace velmora::bench {

class McpListener {
 public:
  // Starts argv with standard error to logPath and waits for the address it announces there.
  McpListener(const std::vector<std::string>& argv, const std::string& logPath);
  ~McpListener();
  McpListener(const McpListener&) = delete;
  McpListener& operator=(const McpListener&) = delete;

  int pid() const { return pid_; }
  int port() const { return port_; }

 private:
  void stop();

  int pid_ = -1;
  int port_ = 0;
  std::string logPath_;
};

class Sandbox {
 public:
  // `server` is velmora-ctl's command line up to "mcp"; its log goes to logPath.
  Sandbox(const std::vector<std::string>& server, const std::string& logPath);

  const std::string& display() const { return session_.display(); }
  int port() const { return listener_->port(); }
  int serverPid() const { return listener_->pid(); }
  velmora::testing::XSession& session() { return session_; }
  // Drops the reports the fixture wrote so far, so its pipe never fills; returns how many of
  // them were key presses. Stops once none comes within `quiet` (at least 2 ms: the pipe is
  // read only while waiting).
  int drainFixture(std::chrono::milliseconds quiet = std::chrono::milliseconds(2));
  // Where a click lands on the fixture window, in desktop points.
  static constexpr int clickX = 400, clickY = 300;

 private:
  velmora::testing::XSession session_;
  velmora::testing::FixtureClient* fixture_ = nullptr;
  std::unique_ptr<McpListener> listener_;
};

}  // namespace velmora::bench
