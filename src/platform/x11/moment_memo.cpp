#include "platform/x11/moment_memo.h"

#include "platform/linux/login_session.h"
#include "platform/x11/window_manager_requests.h"

namespace velmora::platform::x11 {

class MomentMemo::Moment final : public ObservationMoment {
 public:
  explicit Moment(MomentMemo& memo) : memo_(memo) {}
  ~Moment() override { memo_.end(); }

 private:
  MomentMemo& memo_;
};

std::unique_ptr<ObservationMoment> MomentMemo::begin() {
  std::lock_guard guard(lock_);
  if (depth_ > 0 && thread_ != std::this_thread::get_id()) return nullptr;
  thread_ = std::this_thread::get_id();
  ++depth_;
  return std::make_unique<Moment>(*this);
}

void MomentMemo::end() {
  std::lock_guard guard(lock_);
  if (--depth_ > 0) return;
  thread_ = {};
  active_.reset();
  processes_.clear();
  login_.reset();
}

// Each read: the memo under the lock, the system outside it (only the moment's own thread ever
// stores, so nothing else can fill the entry meanwhile).
std::optional<xcb_window_t> MomentMemo::activeWindow(ServerSession& session) {
  {
    std::lock_guard guard(lock_);
    if (ownedByCaller() && active_ && session_ == session.serial()) return active_;
  }
  auto active = x11::activeWindow(session);
  std::lock_guard guard(lock_);
  if (ownedByCaller() && active) {
    active_ = active;
    session_ = session.serial();
  }
  return active;
}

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
