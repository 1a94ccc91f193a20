#include "platform/linux/login_session.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef VELMORA_HAVE_SD_LOGIN
#include <systemd/sd-login.h>
#endif

namespace velmora::platform::linux_os {

#ifdef VELMORA_HAVE_SD_LOGIN

namespace {
struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// The session this process belongs to. A process stays in the session it was started in, so the
// lookup (a parse of /proc/self/cgroup) is made once; the session's user and state are read
// again whenever the login manager's state changes.
const std::optional<std::string>& ownSessionId() {
  static const std::optional<std::string> id = []() -> std::optional<std::string> {
    char* rawSession = nullptr;
    if (sd_pid_get_session(0, &rawSession) < 0 || rawSession == nullptr) return std::nullopt;
    CString session(rawSession);
    return std::string(session.get());
  }();
  return id;
}

// A helper started by a user service (the way desktops start applications today) belongs to no
// session of its own; its user's graphical session is then the one whose console state counts.
// Asked again after every change of the login state: the user may log in or out while the
// helper runs.
std::optional<std::string> graphicalSessionOfUser() {
  // The helper never changes its credentials: its user is read once, its sessions every time.
  static const uid_t user = ::geteuid();
  char* rawSession = nullptr;
  if (sd_uid_get_display(user, &rawSession) < 0 || rawSession == nullptr) {
    return std::nullopt;
  }
  CString session(rawSession);
  return std::string(session.get());
}

// The three categories the reading depends on: the user's display session (users), the
// session's user, seat and state (sessions), and the seats' active sessions (seats).
class SdLoginMonitors final : public LoginChangeMonitor {
 public:
  static std::unique_ptr<LoginChangeMonitor> open() {
    auto monitors = std::make_unique<SdLoginMonitors>();
    const std::array<const char*, 3> categories = {"uid", "session", "seat"};
    for (std::size_t i = 0; i < categories.size(); ++i) {
      if (sd_login_monitor_new(categories[i], &monitors->monitors_[i]) < 0) return nullptr;
      monitors->fds_[i] = sd_login_monitor_get_fd(monitors->monitors_[i]);
      if (monitors->fds_[i] < 0) return nullptr;
    }
    return monitors;
  }
  ~SdLoginMonitors() override {
    for (auto* monitor : monitors_) sd_login_monitor_unref(monitor);
  }
  std::span<const int> descriptors() const override { return fds_; }

 private:
  std::array<sd_login_monitor*, 3> monitors_{};
  std::array<int, 3> fds_{-1, -1, -1};
};

std::optional<SessionDictionary> readLoginSession() {
  auto session = ownSessionId();
  if (!session) session = graphicalSessionOfUser();
  if (!session) return std::nullopt;

  SessionDictionary dictionary;
  uid_t uid = 0;
  if (sd_session_get_uid(session->c_str(), &uid) >= 0) dictionary.userId = uid;
  char* rawSeat = nullptr;
  if (sd_session_get_seat(session->c_str(), &rawSeat) >= 0 && rawSeat != nullptr) {
    CString seat(rawSeat);
    dictionary.onConsole = sd_session_is_active(session->c_str()) > 0;
  } else {
    // A session without a seat (a remote login) owns no console.
    dictionary.onConsole = false;
  }
  return dictionary;
}

}  // namespace

std::optional<SessionDictionary> currentLoginSession(const AlongsideCheck& unchanged) {
  static LoginSessionMemo memo(readLoginSession, SdLoginMonitors::open);
  return memo.current(unchanged);
}

#else

std::optional<SessionDictionary> currentLoginSession(const AlongsideCheck&) { return std::nullopt; }

#endif

std::optional<SessionDictionary> LoginSessionMemo::current(const AlongsideCheck& unchanged) {
  std::lock_guard guard(lock_);
  if (monitor_ && (unchanged ? unchanged(monitor_->descriptors()) : monitorQuiet())) {
    return reading_;
  }
  // Opened before the reading, so that a change made while it is taken shows at the next ask.
  monitor_.reset();
  if (!monitorUnavailable_) {
    monitor_ = open_();
    monitorUnavailable_ = monitor_ == nullptr;
  }
  auto reading = read_();
  if (monitor_) reading_ = reading;
  return reading;
}

bool LoginSessionMemo::monitorQuiet() const {
  constexpr std::size_t most = 8;
  const auto fds = monitor_->descriptors();
  if (fds.empty() || fds.size() > most) return false;
  std::array<pollfd, most> polled{};
  for (std::size_t i = 0; i < fds.size(); ++i) polled[i] = {fds[i], POLLIN, 0};
  return ::poll(polled.data(), fds.size(), 0) == 0;
}

}  // namespace velmora::platform::linux_os
