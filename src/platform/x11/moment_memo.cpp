#include "platform/x11/moment_memo.h"

#include "platform/linux/login_session.h"

namespace velmora::platform::x11 {

class MomentMemo::Moment final : public ObservationMoment {
 public:
  explicit Moment(MomentMemo& memo) : memo_(memo) {}
  ~Moment() override { memo_.end(); }

 private:
  MomentMemo& memo_;
};

void MomentMemo::join(MomentParticipant& participant) {
  std::lock_guard guard(lock_);
  participants_.push_back(&participant);
}

bool MomentMemo::inMoment() {
  std::lock_guard guard(lock_);
  return ownedByCaller();
}

std::unique_ptr<ObservationMoment> MomentMemo::begin() {
  std::vector<MomentParticipant*> participants;
  {
    std::lock_guard guard(lock_);
    if (depth_ > 0 && thread_ != std::this_thread::get_id()) return nullptr;
    thread_ = std::this_thread::get_id();
    if (++depth_ == 1) participants = participants_;
  }
  for (auto* participant : participants) participant->momentBegins();
  return std::make_unique<Moment>(*this);
}

void MomentMemo::end() {
  std::vector<MomentParticipant*> participants;
  {
    std::lock_guard guard(lock_);
    if (depth_ > 1) {
      --depth_;
      return;
    }
    participants = participants_;
  }
  for (auto* participant : participants) participant->momentEnds();
  std::lock_guard guard(lock_);
  depth_ = 0;
  thread_ = {};
  processes_.clear();
  login_.reset();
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
  auto entry = linux_os::readProcEntry(pid);
  std::lock_guard guard(lock_);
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
