#include "platform/x11/windows/manager_check_window.h"

#include "platform/x11/windows/window_properties.h"

namespace velmora::platform::x11 {

namespace {
xcb_window_t namedWindow(const xcb_get_property_reply_t* reply) {
  const auto items = propertyItems(reply, XCB_ATOM_WINDOW);
  return items.empty() ? xcb_window_t{XCB_WINDOW_NONE} : items.front();
}
}  // namespace

CheckWindowConfirmation CheckWindowConfirmation::send(ServerSession& session) {
  xcb_connection_t* c = session.connection();
  const xcb_atom_t property = session.atoms().netSupportingWmCheck;
  CheckWindowConfirmation confirmation;
  confirmation.sent_ = true;
  confirmation.rootCheck_ = requestProperty(c, session.root(), property);
  confirmation.guess_ = session.managerCheckGuess();
  if (confirmation.guess_ != XCB_WINDOW_NONE) {
    confirmation.guessCheck_ = requestProperty(c, confirmation.guess_, property);
  }
  return confirmation;
}

void CheckWindowConfirmation::discard(ServerSession& session) {
  if (!sent_) return;
  xcb_connection_t* c = session.connection();
  xcb_discard_reply(c, rootCheck_.sequence);
  if (guess_ != XCB_WINDOW_NONE) xcb_discard_reply(c, guessCheck_.sequence);
  sent_ = false;
}

CheckWindow CheckWindowConfirmation::collect(ServerSession& session,
                                             const std::function<void()>& sendAlongside) {
  CheckWindow seen;
  if (!sent_) return seen;
  sent_ = false;
  xcb_connection_t* c = session.connection();
  auto rootCheck = collectProperty(c, rootCheck_);
  PropertyReply guessCheck;
  if (guess_ != XCB_WINDOW_NONE) guessCheck = collectProperty(c, guessCheck_);

  seen.named = namedWindow(rootCheck.get());
  if (seen.named != XCB_WINDOW_NONE) {
    if (seen.named == guess_) {
      if (namedWindow(guessCheck.get()) == seen.named) seen.live = seen.named;
    } else {
      const auto ownCookie = requestProperty(c, seen.named, session.atoms().netSupportingWmCheck);
      if (sendAlongside) sendAlongside();
      auto own = collectProperty(c, ownCookie);
      if (namedWindow(own.get()) == seen.named) seen.live = seen.named;
    }
  }
  session.setManagerCheckGuess(seen.named);
  return seen;
}

}  // namespace velmora::platform::x11
