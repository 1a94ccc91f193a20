#include "platform/x11/moment_memo.h"

#include <algorithm>

#include "platform/linux/login_session.h"

namespace velmora::platform::x11 {

class MomentMemo::Moment final : public ObservationMoment {
 public:
  explicit Moment(MomentMemo& memo) : memo_(memo) {}
  ~Moment() override { memo_.end(); }

 private:
  MomentMemo& memo_;
};

void MomentMemo::join(MomentParticipant participant) {
  std::lock_guard guard(lock_);
  participants_.push_back(std::move(participant));
}

std::vector<const MomentParticipant*> MomentMemo::participantsLocked() const {
  std::vector<const MomentParticipant*> all;
  all.reserve(participants_.size());
  for (const auto& participant : participants_) all.push_back(&participant);
  return all;
}

bool MomentMemo::inMoment() {
  std::lock_guard guard(lock_);
  return ownedByCaller();
}

std::unique_ptr<ObservationMoment> MomentMemo::begin() {
  std::vector<const MomentParticipant*> participants;
  bool outermost = false;
  {
    std::lock_guard guard(lock_);
    if (depth_ > 0 && thread_ != std::this_thread::get_id()) return nullptr;
    thread_ = std::this_thread::get_id();
    outermost = ++depth_ == 1;
    if (outermost) participants = participantsLocked();
  }
  for (auto* participant : participants) participant->begins();
  if (outermost) readHeldAhead();
  return std::make_unique<Moment>(*this);
}

void MomentMemo::readHeldAhead() {
  std::vector<std::pair<std::int32_t, std::optional<linux_os::ProcEntry>>> read;
  {
    std::lock_guard guard(heldLock_);
    for (auto& [pid, entry] : held_) read.emplace_back(pid, entry.read());
  }
  std::lock_guard guard(lock_);
  if (!ownedByCaller()) return;
  for (auto& [pid, entry] : read) processes_.emplace(pid, std::move(entry));
}

void MomentMemo::holdReadProcesses(std::vector<std::int32_t> pids) {
  std::lock_guard guard(heldLock_);
  if (pids.size() > heldLimit) pids.clear();
  std::erase_if(held_, [&](const auto& item) {
    return std::find(pids.begin(), pids.end(), item.first) == pids.end();
  });
  for (const auto pid : pids) {
    if (pid > 0 && !held_.contains(pid)) held_.emplace(pid, linux_os::HeldProcEntry(pid));
  }
}

std::optional<linux_os::ProcEntry> MomentMemo::readProcess(std::int32_t pid) {
  {
    std::lock_guard guard(heldLock_);
    if (const auto held = held_.find(pid); held != held_.end()) return held->second.read();
  }
  return linux_os::readProcEntry(pid);
}

void MomentMemo::end() {
  std::vector<const MomentParticipant*> participants;
  {
    std::lock_guard guard(lock_);
    if (depth_ > 1) {
      --depth_;
      return;
    }
    participants = participantsLocked();
  }
  for (auto* participant : participants) participant->ends();
  std::vector<std::int32_t> read;
  {
    std::lock_guard guard(lock_);
    depth_ = 0;
    thread_ = {};
    for (const auto& [pid, entry] : processes_) read.push_back(pid);
    processes_.clear();
    login_.reset();
  }
  holdReadProcesses(std::move(read));
}

// Each read: the memo under the lock, the system outside it (only the moment's own thread ever
// stores, so nothing else can fill the entry meanwhile).
std::optional<linux_os::ProcEntry> MomentMemo::process(std::int32_t pid) {
  {
    std::lock_guard guard(lock_);
    if (ownedByCaller()) {
      if (const auto known = processes_.find(pid); known != processes_.end()) return known->second;
    }
  }
  std::unique_lock guard(lock_);
  const bool inMoment = ownedByCaller();
  guard.unlock();
  // The held descriptors are the moment's: another thread reads by path.
  auto entry = inMoment ? readProcess(pid) : linux_os::readProcEntry(pid);
  guard.lock();
  if (ownedByCaller()) processes_.emplace(pid, entry);
  return entry;
}

std::optional<SessionDictionary> MomentMemo::loginSession() {
  {
    std::lock_guard guard(lock_);
    if (ownedByCaller() && login_) return *login_;
  }
  auto session = linux_os::currentLoginSession();
  std::lock_guard guard(lock_);
  if (ownedByCaller()) login_ = session;
  return session;
}

}  // namespace velmora::platform::x11
