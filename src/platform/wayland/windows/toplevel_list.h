// The compositor's toplevel windows as the foreign-toplevel protocol (wlr, v3) tells them: title,
// app_id and states, kept current by listeners on the connection's default queue (its thread
// runs them) under a lock. The protocol names no process and no lasting number; sway_tree.h and
// window_join.h add those.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wayland/connection/compositor_connection.h"

struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace velmora::platform::wayland {

struct Toplevel {
  std::uint64_t serial = 0;  // ours, in the order announced, never reused within the process
  std::string title;
  std::string appId;
  bool activated = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
};

class ToplevelList {
 public:
  // Binds a toplevel manager of its own and waits (within the bound) for the toplevels there
  // are. available() is false when the compositor offers none or did not answer.
  ToplevelList(CompositorConnection& connection, std::chrono::milliseconds bound);
  ~ToplevelList();
  ToplevelList(const ToplevelList&) = delete;
  ToplevelList& operator=(const ToplevelList&) = delete;

  bool available() const;
  // Every toplevel whose description is complete (a done event came), in announcement order.
  std::vector<Toplevel> current() const;
  // Asks the compositor to activate the toplevel for the seat; false when it is gone (or there
  // is no seat, or the connection broke).
  bool activate(std::uint64_t serial);
  // Waits until the toplevel's activated state is `activated`, the deadline passes, or
  // cancelled() says so (looked at every 25 ms while waiting); true when it is.
  bool awaitActivated(std::uint64_t serial, bool activated, Deadline deadline,
                      const std::function<bool()>& cancelled);

  struct State;

 private:
  CompositorConnection& connection_;
  std::unique_ptr<State> state_;  // see the destructor
};

}  // namespace velmora::platform::wayland
