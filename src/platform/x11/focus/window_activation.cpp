#include "platform/x11/focus/window_activation.h"

#include <chrono>
#include <thread>

#include "platform/x11/focus/input_focus.h"
#include "platform/x11/focus/window_manager_requests.h"

namespace velmora::platform::x11 {

namespace {

// Managers that honour the request focus the window within a few milliseconds; the wait only
// runs out where one lets it pass.
constexpr auto confirmWait = std::chrono::milliseconds(100);
constexpr auto confirmPause = std::chrono::milliseconds(4);

bool awaitFocus(xcb_window_t client, const WindowActivation::ReadFocus& read) {
  const auto deadline = std::chrono::steady_clock::now() + confirmWait;
  while (true) {
    const auto state = read();
    if (state.window == client) return true;
    if (!state.window || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(confirmPause);
  }
}

}  // namespace

bool WindowActivation::ignoresActivation(const ServerSession& session,
                                         const ManagerSupport& support) {
  std::lock_guard guard(lock_);
  return support.check != XCB_WINDOW_NONE && serial_ == session.serial() &&
         ignoring_ == support.check;
}

bool WindowActivation::focusWithoutManager(ServerSession& session, xcb_window_t client,
                                           bool crossing) {
  // Raised first: a manager whose focus follows the pointer focuses what comes up under it.
  bool sent = crossing && requestFocusByCrossing(session, client);
  sent = raiseClient(session, client) || sent;
  return giveInputFocus(session, client) || sent;
}

bool WindowActivation::activate(ServerSession& session, xcb_window_t client, const FocusState& now,
                                const ReadFocus& read, bool confirm) {
  const auto& support = now.support;
  if (!support.activation) return focusWithoutManager(session, client, false);
  if (ignoresActivation(session, support)) return focusWithoutManager(session, client, true);
  if (!requestActivation(session, client)) return false;
  if (!confirm || awaitFocus(client, read)) return true;
  if (!focusWithoutManager(session, client, true)) return true;
  if (awaitFocus(client, read)) {
    std::lock_guard guard(lock_);
    serial_ = session.serial();
    ignoring_ = support.check;
  }
  return true;
}

bool WindowActivation::raise(ServerSession& session, xcb_window_t client,
                             const ManagerSupport& support) {
  return support.restack ? requestRaise(session, client) : raiseClient(session, client);
}

}  // namespace velmora::platform::x11
