#include "platform/x11/windows/window_watch.h"

#include <xcb/screensaver.h>

namespace velmora::platform::x11 {
namespace {

constexpr std::uint32_t clientEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr std::uint32_t frameEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
constexpr std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr std::uint32_t checkEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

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
    forgetManager(session);
    velmora::x11::flushWhenWritable(session->connection());
    // What came in meanwhile is of no use any more; later arrivals are read with the next look.
    drain(*session);
  }
  forgetManager(nullptr);
  session_ = 0;
  client_ = frame_ = XCB_WINDOW_NONE;
  known_.reset();
}

// Lets go of the manager's selections on `session` (when given), and of the read they held.
void WindowWatch::forgetManager(ServerSession* session) {
  if (session) {
    if (rootSelected_) selectEvents(*session, session->root(), XCB_EVENT_MASK_NO_EVENT);
    if (check_ != client_ && check_ != frame_) deselect(*session, check_);
  }
  rootSelected_ = false;
  check_ = XCB_WINDOW_NONE;
  managerKnown_ = false;
  if (session && saverSelected_)
    xcb_screensaver_select_input(session->connection(), session->root(), 0);
  saverSelected_ = false;
  saverOn_.reset();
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
    // A check window is no client window; should one ever be both, neither watch trusts it.
    if (check_ != XCB_WINDOW_NONE && (check_ == number || check_ == frame)) {
      check_ = XCB_WINDOW_NONE;
      managerKnown_ = false;
    }
  } else {
    forgetManager(nullptr);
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

bool WindowWatch::watchManager(ServerSession& session, xcb_window_t check) {
  std::lock_guard guard(lock_);
  if (depth_ == 0) return false;
  if (session_ != session.serial()) {
    // The window watch is not on this session (yet): start the selections afresh here.
    if (session_ != 0) return false;
    session_ = session.serial();
    forgetManager(nullptr);
  }
  if (check != XCB_WINDOW_NONE && (check == client_ || check == frame_)) return false;
  // Whatever was read before these selections is older than the read that follows them.
  drain(session);
  managerKnown_ = false;
  if (!rootSelected_) {
    selectEvents(session, session.root(), rootEvents);
    rootSelected_ = true;
  }
  if (check_ != check) {
    if (check_ != client_ && check_ != frame_) deselect(session, check_);
    check_ = check;
    if (check_ != XCB_WINDOW_NONE) selectEvents(session, check_, checkEvents);
  }
  return true;
}

void WindowWatch::managerRead(ServerSession& session, xcb_window_t check) {
  std::lock_guard guard(lock_);
  if (depth_ == 0 || session_ != session.serial() || !rootSelected_) return;
  // Events already read stay queued: one about a change right after the read cannot be told
  // from one just before it, so either makes the next moment read again.
  managerKnown_ = check != XCB_WINDOW_NONE && check == check_;
}

bool WindowWatch::managerUnchanged(ServerSession& session) {
  std::lock_guard guard(lock_);
  if (depth_ == 0 || session_ != session.serial() || !managerKnown_) return false;
  drain(session);
  return managerKnown_;
}

bool WindowWatch::remembersManager(const ServerSession& session) {
  std::lock_guard guard(lock_);
  return depth_ > 0 && session_ == session.serial() && managerKnown_;
}

bool WindowWatch::watchSaver(ServerSession& session) {
  std::lock_guard guard(lock_);
  if (depth_ == 0) return false;
  if (session_ != session.serial()) {
    if (session_ != 0) return false;
    session_ = session.serial();
    forgetManager(nullptr);
  }
  xcb_connection_t* c = session.connection();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_screensaver_id);
  if (ext == nullptr || ext->present == 0) return false;
  drain(session);
  saverOn_.reset();
  if (!saverSelected_) {
    saverEvent_ = static_cast<std::uint8_t>(ext->first_event + XCB_SCREENSAVER_NOTIFY);
    xcb_screensaver_select_input(c, session.root(), XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    saverSelected_ = true;
  }
  return true;
}

void WindowWatch::saverRead(ServerSession& session, bool on) {
  std::lock_guard guard(lock_);
  if (depth_ == 0 || session_ != session.serial() || !saverSelected_) return;
  // As with the other reads: a notification already read makes the next moment ask again.
  saverOn_ = on;
}

std::optional<bool> WindowWatch::saverUnchanged(ServerSession& session) {
  std::lock_guard guard(lock_);
  if (depth_ == 0 || session_ != session.serial() || !saverOn_) return std::nullopt;
  drain(session);
  return saverOn_;
}

bool WindowWatch::remembersSaver(const ServerSession& session) {
  std::lock_guard guard(lock_);
  return depth_ > 0 && session_ == session.serial() && saverOn_.has_value();
}

void WindowWatch::drain(ServerSession& session) {
  while (const auto event = session.nextQueuedEvent()) {
    if (touches(session, *event)) known_.reset();
    if (touchesManager(session, *event)) managerKnown_ = false;
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == 0 || (saverSelected_ && type == saverEvent_)) saverOn_.reset();
  }
  if (session.takeLostEvents()) {
    known_.reset();
    managerKnown_ = false;
    saverOn_.reset();
  }
}

bool WindowWatch::touchesManager(const ServerSession& session,
                                 const xcb_generic_event_t& event) const {
  switch (event.response_type & 0x7f) {
    case 0:  // an error: assume the worst
      return true;
    case XCB_DESTROY_NOTIFY:
      return reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == check_;
    case XCB_PROPERTY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      const Atoms& atoms = session.atoms();
      if (notify.window == check_) return notify.atom == atoms.netSupportingWmCheck;
      if (notify.window != session.root()) return false;
      return notify.atom == atoms.netActiveWindow || notify.atom == atoms.netSupportingWmCheck ||
             notify.atom == atoms.netSupported;
    }
    default:
      return false;
  }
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
