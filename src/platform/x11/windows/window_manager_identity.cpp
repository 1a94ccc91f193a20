#include "platform/x11/windows/window_manager_identity.h"

#include "platform/x11/connection/xcb_reply.h"

namespace velmora::platform::x11 {

ManagerQuestion ManagerQuestion::send(ServerSession& session) {
  xcb_connection_t* c = session.connection();
  ManagerQuestion question;
  question.sent_ = true;
  question.rootAttributes_ = xcb_get_window_attributes(c, session.root());
  question.selectionOwner_ = xcb_get_selection_owner(c, session.atoms().wmScreenSelection);
  question.check_ = CheckWindowConfirmation::send(session);
  return question;
}

void ManagerQuestion::discard(ServerSession& session) {
  if (!sent_) return;
  xcb_connection_t* c = session.connection();
  xcb_discard_reply(c, rootAttributes_.sequence);
  xcb_discard_reply(c, selectionOwner_.sequence);
  check_.discard(session);
  sent_ = false;
}

WindowManagerIdentity ManagerQuestion::collect(ServerSession& session) {
  if (!sent_) return {};
  sent_ = false;
  xcb_connection_t* c = session.connection();
  auto rootAttributes = waitReply<xcb_get_window_attributes_reply_t>(
      c, rootAttributes_, xcb_get_window_attributes_reply);
  auto owner =
      waitReply<xcb_get_selection_owner_reply_t>(c, selectionOwner_, xcb_get_selection_owner_reply);
  const xcb_window_t check = check_.collect(session).live;

  WindowManagerIdentity identity;
  const xcb_window_t selectionOwner = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
  const bool redirected =
      rootAttributes && (rootAttributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  identity.running = redirected || check != XCB_WINDOW_NONE || selectionOwner != XCB_WINDOW_NONE;
  const xcb_window_t own = check != XCB_WINDOW_NONE ? check : selectionOwner;
  if (own != XCB_WINDOW_NONE) identity.clientBase = own & ~session.resourceIdMask();
  return identity;
}

}  // namespace velmora::platform::x11
