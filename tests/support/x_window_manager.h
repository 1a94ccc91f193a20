// A window manager for a test session: started with what it needs to run unattended on a bare
// Xvfb (a private HOME, a configuration of its own, a private D-Bus for xfwm4), ready once it
// manages a window, and stopped by its pid with everything it needed.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "support/child_process.h"

namespace velmora::testing {

enum class WindowManager { openbox, fluxbox, icewm, i3, xfwm4, twm, dwm, none };

// Its program's name ("none" for no manager), for test names and messages.
const char* nameOf(WindowManager manager);

class XWindowManager {
 public:
  // Starts it on the server this process's DISPLAY names, and returns once it has taken on a
  // probe window; throws when it does not get there. `connection` is a connection of the test's
  // own to that server. Not for WindowManager::none.
  XWindowManager(WindowManager kind, xcb_connection_t* connection);
  // Stops the manager (and its bus) by pid, then removes the folder it was given.
  ~XWindowManager() = default;
  XWindowManager(const XWindowManager&) = delete;
  XWindowManager& operator=(const XWindowManager&) = delete;

  WindowManager kind() const { return kind_; }
  int pid() const { return process_->pid(); }
  // True once it has taken the window on: WM_STATE set, and the window framed and its frame
  // extents announced where this manager does those (for an iconic window, WM_STATE alone).
  bool manages(xcb_connection_t* connection, xcb_window_t window, bool iconic = false) const;

 private:
  void startBus();
  void awaitManaging(xcb_connection_t* connection);

  // A fresh folder (HOME and configuration), removed with everything in it; declared first, so
  // it goes after the processes that use it, also when the constructor throws.
  struct Folder {
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string path;
  };

  Folder folder_;
  WindowManager kind_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace velmora::testing
