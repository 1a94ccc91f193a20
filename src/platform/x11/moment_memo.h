// The answers already given within an observation moment (see platform::ObservationMoment): the
// active window, the login session and each process's /proc entry are read once per moment. The
// moment belongs to the thread that began it; reads from any other thread, or outside a moment,
// go to the system every time.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/proc_entry.h"
#include "platform/platform.h"
#include "platform/x11/server_connection.h"

namespace velmora::platform::x11 {

class MomentMemo {
 public:
  // Null when another thread's moment is open (this thread then reads afresh). A moment begun
  // inside one of the same thread continues it.
  std::unique_ptr<ObservationMoment> begin();

  // _NET_ACTIVE_WINDOW, as activeWindow() reads it.
  std::optional<xcb_window_t> activeWindow(ServerSession& session);
  std::optional<linux_os::ProcEntry> process(std::int32_t pid);
  std::optional<SessionDictionary> loginSession();

 private:
  class Moment;
  void end();
  bool ownedByCaller() const { return depth_ > 0 && thread_ == std::this_thread::get_id(); }

  std::mutex lock_;
  std::thread::id thread_{};
  int depth_ = 0;
  std::uint64_t session_ = 0;  // the session the active window was read on
  std::optional<xcb_window_t> active_{};
  std::map<std::int32_t, std::optional<linux_os::ProcEntry>> processes_;
  std::optional<std::optional<SessionDictionary>> login_{};
};

}  // namespace velmora::platform::x11
