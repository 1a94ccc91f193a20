// A private X session for tests: Xvfb on a free display, a window manager (openbox unless the
// test picks another), and the clients a test starts, every one of them stopped by its pid when
// the session ends.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/x_window_manager.h"

namespace velmora::testing {

// One fixture window client (tests/fixtures/fixture_window) and the window it reported.
struct FixtureClient {
  std::unique_ptr<ChildProcess> process;
  std::uint32_t window = 0;
  int pid() const { return process->pid(); }
  // The next report line, waiting up to timeout.
  std::optional<std::string> nextReport(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads reports until one equals line (true) or none comes in time (false).
  bool awaitReport(const std::string& line,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
};

// Reports of the fixture until done() holds for the lines so far (or no report comes in time).
std::vector<std::string> reportsUntil(
    FixtureClient& fixture, const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

class XSession {
 public:
  struct Options {
    std::string screen = "1280x800x24";
    // false: no window manager at all, as WindowManager::none.
    bool windowManager = true;
    WindowManager manager = WindowManager::openbox;
  };
  // Starts the server (and the window manager) and points this process's DISPLAY at it, so
  // every child started afterwards uses it.
  XSession();
  explicit XSession(Options options);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const { return display_; }
  // The manager running, none when there is none.
  WindowManager windowManager() const;
  std::optional<int> windowManagerPid() const;

  // Starts the fixture client with these arguments (from a copy named executableName, when
  // given, in a folder every user can reach) and waits until its window is mapped and managed.
  FixtureClient& startFixture(const std::vector<std::string>& args,
                              const std::string& executableName = "");
  // Another client that reports as the fixture does ("window ID", then "mapped"), started as
  // argv and waited for in the same way.
  FixtureClient& startClient(const std::vector<std::string>& argv);
  // Any other client (xeyes, ...), stopped with the session.
  ChildProcess& startProgram(const std::vector<std::string>& argv);
  // Runs a command to its end (xrandr, xdotool); true when it exits with status 0.
  bool run(const std::vector<std::string>& argv);

  // Ends the X server at once, as a crash would; clients lose their connection.
  void killServer();
  // A new server (and window manager) on the same display number.
  void restartServer();
  // The server's process id, for a test that stops and continues it.
  int serverPid() const { return server_->pid(); }

  // A connection of the test's own, for checking what the server says.
  xcb_connection_t* connection();
  xcb_window_t root();
  std::optional<std::uint32_t> activeWindow();
  // True once the window manager has taken the window on (WM_STATE).
  bool isManaged(std::uint32_t window);
  // The window's frame (the root's child holding it) as the server places it.
  std::optional<std::vector<std::int32_t>> frameGeometry(std::uint32_t window);
  // The window's own rectangle, border included, in root coordinates.
  std::optional<std::vector<std::int32_t>> clientGeometry(std::uint32_t window);

 private:
  void startServer(const std::string& displayArgument);
  void startWindowManager();
  void disconnect();

  Options options_;
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<XWindowManager> windowManager_;
  std::vector<std::unique_ptr<FixtureClient>> fixtures_;
  std::vector<std::unique_ptr<ChildProcess>> programs_;
  xcb_connection_t* connection_ = nullptr;
  std::string fixtureFolder_;
};

// Polls until the condition holds or the timeout passes; true when it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace velmora::testing
