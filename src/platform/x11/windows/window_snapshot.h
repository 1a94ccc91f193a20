// The windows as the last walk saw them, for the Accessibility reads that follow it.
//
// A listing reads each window's owner, position, size and title twice: once from the window list
// and once per Accessibility read. Both come from the same server, so the reads that follow a walk
// within a moment are answered from what it saw, and agree with it; later reads ask the server
// afresh. Nothing runs in between: the snapshot only ages.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/x11/windows/window_stack.h"

namespace velmora::platform::x11 {

class WindowSnapshot {
 public:
  static constexpr std::chrono::milliseconds maxAge{500};

  // A new walk of on-screen windows on this session.
  void replace(const ServerSession& session, std::vector<ClientWindow> windows);
  // A fresh look at one window: it replaces (or, gone, removes) its entry.
  void update(const ServerSession& session, xcb_window_t number,
              const std::optional<ClientWindow>& window);

  // Nothing when the snapshot is too old or of another session.
  std::optional<std::vector<ClientWindow>> windowsOf(const ServerSession& session,
                                                     std::int32_t pid);
  std::optional<ClientWindow> window(const ServerSession& session, xcb_window_t number);

 private:
  bool currentFor(const ServerSession& session) const;

  std::mutex lock_;
  std::uint64_t session_ = 0;  // the serial of the session it was taken on; 0: none
  std::chrono::steady_clock::time_point takenAt_{};
  std::vector<ClientWindow> windows_;
};

}  // namespace velmora::platform::x11
