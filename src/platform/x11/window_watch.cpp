#include "platform/x11/window_watch.h"

namespace velmora::platform::x11 {
namespace {

constexpr std::uint32_t clientEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr std::uint32_t frameEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;

void selectEvents(ServerSession& session, xcb_window_t window, std::uint32_t mask) {
  // Sets this connection's own mask on the window; other clients' selections are theirs.
  xcb_change_window_attributes(session.connection(), window, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

void WindowWatch::begin() {
  std::lock_guard guard(lock_);
  ++depth_;
}

void WindowWatch::end(ServerSession* session) {
  std::lock_guard guard(lock_);
  if (depth_ == 0 || --depth_ > 0) return;
  if (session && session->serial() == session_) {
    deselect(*session, client_);
    deselect(*session, frame_);
    velmora::x11::flushWhenWritable(session->connection());
    // What came in meanwhile is of no use any more; later arrivals are read with the next look.
    drain(*session);
  }
  session_ = 0;
  client_ = frame_ = XCB_WINDOW_NONE;
  known_.reset();
}

void WindowWatch::deselect(ServerSession& session, xcb_window_t window) {
  if (window != XCB_WINDOW_NONE) selectEvents(session, window, XCB_EVENT_MASK_NO_EVENT);
}

void WindowWatch::selectBefore(ServerSession& session, xcb_window_t number, xcb_window_t frame) {
  std::lock_guard guard(lock_);
  if (depth_ == 0) return;
  if (session_ == session.serial()) {
    if (client_ != number) deselect(session, client_);
    if (frame_ != frame && frame_ != number) deselect(session, frame_);
  }
  // Whatever was read before this selection is sent is older than the look that follows it.
  drain(session);
  session_ = session.serial();
  client_ = number;
  frame_ = frame == number ? xcb_window_t{XCB_WINDOW_NONE} : frame;
  known_.reset();
  selectEvents(session, client_, clientEvents);
  if (frame_ != XCB_WINDOW_NONE) selectEvents(session, frame_, frameEvents);
}

void WindowWatch::remember(ServerSession& session, xcb_window_t number,
                           const std::optional<ClientWindow>& window) {
  std::lock_guard guard(lock_);
  if (depth_ == 0 || session_ != session.serial() || client_ != number) return;
  // Events already read stay queued for unchanged(): one about a change right after the look
  // cannot be told from one just before it, so either makes the next moment look again.
  // Only a framed window whose frame was selected before the look: a top-level window's own
  // attributes (override-redirect) change without any event.
  if (window && window->client == number && window->topLevel != number &&
      window->topLevel == frame_) {
    known_ = window;
  } else {
    known_.reset();
  }
}

std::optional<ClientWindow> WindowWatch::unchanged(ServerSession& session, xcb_window_t number) {
  std::lock_guard guard(lock_);
  if (depth_ == 0 || session_ != session.serial() || client_ != number) return std::nullopt;
  drain(session);
  return known_;
}

bool WindowWatch::remembers(const ServerSession& session, xcb_window_t number) {
  std::lock_guard guard(lock_);
  return depth_ > 0 && session_ == session.serial() && client_ == number && known_.has_value();
}

void WindowWatch::drain(ServerSession& session) {
  while (const auto event = session.nextQueuedEvent()) {
    if (touches(session, *event)) known_.reset();
  }
  if (session.takeLostEvents()) known_.reset();
}

bool WindowWatch::touches(const ServerSession& session, const xcb_generic_event_t& event) const {
  const auto about = [&](xcb_window_t window) { return window == client_ || window == frame_; };
  switch (event.response_type & 0x7f) {
    case 0:  // an error: a selection on a window that went, perhaps; assume the worst
      return true;
    case XCB_CONFIGURE_NOTIFY:
      return about(reinterpret_cast<const xcb_configure_notify_event_t&>(event).window);
    case XCB_MAP_NOTIFY:
      return about(reinterpret_cast<const xcb_map_notify_event_t&>(event).window);
    case XCB_UNMAP_NOTIFY:
      return about(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window);
    case XCB_DESTROY_NOTIFY:
      return about(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
    case XCB_REPARENT_NOTIFY:
      return about(reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window);
    case XCB_GRAVITY_NOTIFY:
      return about(reinterpret_cast<const xcb_gravity_notify_event_t&>(event).window);
    case XCB_PROPERTY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notify.window != client_) return false;
      // Only what a look reads: a client that stamps its user time on every key stays trusted.
      const Atoms& atoms = session.atoms();
      for (const xcb_atom_t read : {atoms.netWmName, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME),
                                    atoms.netWmWindowType, atoms.netWmState, atoms.netFrameExtents,
                                    atoms.gtkFrameExtents, atoms.wmState, atoms.netWmPid}) {
        if (notify.atom == read) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace velmora::platform::x11
