#include "platform/x11/focus/window_manager_requests.h"

#include <array>

#include "platform/x11/windows/window_properties.h"

namespace velmora::platform::x11 {

namespace {
// EWMH source indication: a pager or similar tool acting for the user, which window managers
// honour where they may refuse applications.
constexpr std::uint32_t sourcePager = 2;

// A round trip makes sure what was sent reached the server before we report it sent.
bool synced(ServerSession& session) {
  const auto sync = waitReply<xcb_get_input_focus_reply_t>(
      session.connection(), xcb_get_input_focus(session.connection()), xcb_get_input_focus_reply);
  return sync && !session.failed();
}

bool sendRootMessage(ServerSession& session, xcb_window_t window, xcb_atom_t type,
                     const std::array<std::uint32_t, 5>& data) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
  xcb_send_event(session.connection(), 0, session.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  return synced(session);
}
}  // namespace

xcb_get_property_cookie_t requestActiveWindow(ServerSession& session) {
  return requestProperty(session.connection(), session.root(), session.atoms().netActiveWindow);
}

std::optional<xcb_window_t> activeWindow(ServerSession& session) {
  return collectActiveWindow(session, requestActiveWindow(session));
}

std::optional<xcb_window_t> collectActiveWindow(ServerSession& session,
                                                xcb_get_property_cookie_t cookie) {
  auto reply = collectProperty(session.connection(), cookie);
  if (!reply) return std::nullopt;
  const auto items = propertyItems(reply.get(), XCB_ATOM_WINDOW);
  return items.empty() ? xcb_window_t{XCB_WINDOW_NONE} : items[0];
}

bool requestActivation(ServerSession& session, xcb_window_t window) {
  const auto time = session.serverTime();
  if (!time) return false;
  const auto current = activeWindow(session).value_or(XCB_WINDOW_NONE);
  return sendRootMessage(session, window, session.atoms().netActiveWindow,
                         {sourcePager, *time, current, 0, 0});
}

bool requestRaise(ServerSession& session, xcb_window_t window) {
  return sendRootMessage(session, window, session.atoms().netRestackWindow,
                         {sourcePager, XCB_WINDOW_NONE, XCB_STACK_MODE_ABOVE, 0, 0});
}

bool requestFocusByCrossing(ServerSession& session, xcb_window_t window) {
  const auto time = session.serverTime();
  if (!time) return false;
  xcb_enter_notify_event_t crossing{};
  crossing.response_type = XCB_ENTER_NOTIFY;
  crossing.detail = XCB_NOTIFY_DETAIL_NONLINEAR;  // from another top-level, not from a child
  crossing.time = *time;
  crossing.root = session.root();
  crossing.event = window;
  crossing.child = XCB_WINDOW_NONE;
  crossing.mode = XCB_NOTIFY_MODE_NORMAL;
  crossing.same_screen_focus = 1;  // same screen; the window does not hold the focus yet
  xcb_send_event(session.connection(), 0, session.root(), XCB_EVENT_MASK_ENTER_WINDOW,
                 reinterpret_cast<const char*>(&crossing));
  return synced(session);
}

}  // namespace velmora::platform::x11
