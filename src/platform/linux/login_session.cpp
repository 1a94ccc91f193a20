#include "platform/linux/login_session.h"

#include <cstdlib>
#include <memory>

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
}  // namespace

std::optional<SessionDictionary> currentLoginSession() {
  char* rawSession = nullptr;
  if (sd_pid_get_session(0, &rawSession) < 0 || rawSession == nullptr) return std::nullopt;
  CString session(rawSession);

  SessionDictionary dictionary;
  uid_t uid = 0;
  if (sd_session_get_uid(session.get(), &uid) >= 0) dictionary.userId = uid;
  char* rawSeat = nullptr;
  if (sd_session_get_seat(session.get(), &rawSeat) >= 0 && rawSeat != nullptr) {
    CString seat(rawSeat);
    dictionary.onConsole = sd_session_is_active(session.get()) > 0;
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
