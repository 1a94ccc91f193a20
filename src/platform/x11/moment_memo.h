// The answers already given within an observation moment (see platform::ObservationMoment): the
// login session and each process's /proc entry are read once per moment, and participants (the
// window reads, the input probe) keep their own answers and may send their requests ahead as the
// moment begins. The processes a moment read are held open for the next one, which reads them
// again as it begins, while the participants' requests travel to the server. The moment belongs to
// the thread that began it; reads from any other thread, or outside a moment, go to the system
// every time.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/proc_entry.h"
#include "platform/platform.h"

namespace velmora::platform::x11 {

// What a participant does on the moment's thread as the outermost moment begins and as it ends
// (still inside it). Hooks rather than a base class, so the memo never calls up into the desktop.
struct MomentParticipant {
  std::function<void()> begins;
  std::function<void()> ends;
};

class MomentMemo {
 public:
  // What the hooks use must live as long as the memo.
  void join(MomentParticipant participant);
  // True on the thread whose moment is open.
  bool inMoment();

  // Null when another thread's moment is open (this thread then reads afresh). A moment begun
  // inside one of the same thread continues it.
  std::unique_ptr<ObservationMoment> begin();

  std::optional<linux_os::ProcEntry> process(std::int32_t pid);
  std::optional<SessionDictionary> loginSession();

 private:
  class Moment;
  void end();
  std::vector<const MomentParticipant*> participantsLocked() const;
  bool ownedByCaller() const { return depth_ > 0 && thread_ == std::this_thread::get_id(); }

  std::mutex lock_;
  std::thread::id thread_{};
  int depth_ = 0;
  std::list<MomentParticipant> participants_;  // stable addresses, copied as pointers
  std::map<std::int32_t, std::optional<linux_os::ProcEntry>> processes_;
  std::optional<std::optional<SessionDictionary>> login_{};

  // Held for the moment after the one that read them, so a few (a listing's many are not).
  static constexpr std::size_t heldLimit = 8;
  void readHeldAhead();
  void holdReadProcesses(std::vector<std::int32_t> pids);
  std::optional<linux_os::ProcEntry> readProcess(std::int32_t pid);
  std::mutex heldLock_;  // never taken with lock_ held
  std::map<std::int32_t, linux_os::HeldProcEntry> held_;
};

}  // namespace velmora::platform::x11
