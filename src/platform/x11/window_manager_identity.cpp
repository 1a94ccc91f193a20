#include "platform/x11/window_manager_identity.h"

#include "platform/x11/window_properties.h"

namespace velmora::platform::x11 {

namespace {
xcb_window_t namedWindow(const xcb_get_property_reply_t* reply) {
  const auto items = propertyItems(reply, XCB_ATOM_WINDOW);
  return items.empty() ? xcb_window_t{XCB_WINDOW_NONE} : items.front();
}
}  // namespace

ManagerQuestion ManagerQuestion::send(ServerSession& session) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  ManagerQuestion question;
  question.sent_ = true;
  question.rootAttributes_ = xcb_get_window_attributes(c, session.root());
  question.selectionOwner_ = xcb_get_selection_owner(c, atoms.wmScreenSelection);
  question.rootCheck_ = requestProperty(c, session.root(), atoms.netSupportingWmCheck);
  question.guess_ = session.managerCheckGuess();
  if (question.guess_ != XCB_WINDOW_NONE) {
    question.guessCheck_ = requestProperty(c, question.guess_, atoms.netSupportingWmCheck);
  }
  return question;
}

void ManagerQuestion::discard(ServerSession& session) {
  if (!sent_) return;
  xcb_connection_t* c = session.connection();
  xcb_discard_reply(c, rootAttributes_.sequence);
  xcb_discard_reply(c, selectionOwner_.sequence);
  xcb_discard_reply(c, rootCheck_.sequence);
  if (guess_ != XCB_WINDOW_NONE) xcb_discard_reply(c, guessCheck_.sequence);
  sent_ = false;
}

WindowManagerIdentity ManagerQuestion::collect(ServerSession& session) {
  if (!sent_) return {};
  sent_ = false;
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  auto rootAttributes = waitReply<xcb_get_window_attributes_reply_t>(
      c, rootAttributes_, xcb_get_window_attributes_reply);
  auto owner =
      waitReply<xcb_get_selection_owner_reply_t>(c, selectionOwner_, xcb_get_selection_owner_reply);
  auto rootCheck = collectProperty(c, rootCheck_);
  PropertyReply guessCheck;
  if (guess_ != XCB_WINDOW_NONE) guessCheck = collectProperty(c, guessCheck_);

  // A check window is valid when it names itself: a stale root property (a manager gone, its
  // window destroyed, the id perhaps reused by another client) does not.
  const xcb_window_t named = namedWindow(rootCheck.get());
  xcb_window_t check = XCB_WINDOW_NONE;
  if (named != XCB_WINDOW_NONE) {
    if (named == guess_) {
      if (namedWindow(guessCheck.get()) == named) check = named;
    } else {
      auto own = collectProperty(c, requestProperty(c, named, atoms.netSupportingWmCheck));
      if (namedWindow(own.get()) == named) check = named;
    }
  }
  session.setManagerCheckGuess(check);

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
