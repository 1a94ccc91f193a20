#include "platform/linux/login_session.h"

#include <unistd.h>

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
// lookup (a parse of /proc/self/cgroup) is made once; the session's user and state are not cached.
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
// Asked on every call: the user may log in or out while the helper runs.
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

}  // namespace

std::optional<SessionDictionary> currentLoginSession() {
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

#else

std::optional<SessionDictionary> currentLoginSession() { return std::nullopt; }

#endif

}  // namespace velmora::platform::linux_os
