#include "platform/x11/focus/focused_window.h"

#include <algorithm>
#include <utility>

#include "platform/x11/connection/xcb_reply.h"
#include "platform/x11/focus/window_manager_requests.h"
#include "platform/x11/windows/window_properties.h"

namespace velmora::platform::x11 {

namespace {

bool lists(const std::vector<std::uint32_t>& atoms, xcb_atom_t atom) {
  return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

ManagerSupport supportOf(ServerSession& session, xcb_window_t check,
                         const xcb_get_property_reply_t* supported) {
  const Atoms& atoms = session.atoms();
  const auto list = propertyItems(supported, XCB_ATOM_ATOM);
  return ManagerSupport{check, lists(list, atoms.netActiveWindow),
                        lists(list, atoms.netRestackWindow)};
}

}  // namespace

ManagerSupport FocusedWindowReader::known(const ServerSession& session) {
  std::lock_guard guard(lock_);
  return serial_ == session.serial() ? support_ : ManagerSupport{};
}

FocusedWindowReader::Read FocusedWindowReader::send(ServerSession& session) {
  if (watch_ && known(session).activation && watch_->remembersManager(session)) {
    Read read;
    read.pending = true;
    read.order = xcb_get_input_focus(session.connection());
    return read;
  }
  return sendFull(session);
}

FocusedWindowReader::Read FocusedWindowReader::sendFull(ServerSession& session) {
  const ManagerSupport last = known(session);
  Read read;
  read.pending = true;
  // Only a manager that names the active window can be watched: the X input focus has no
  // change event of its own for us.
  if (watch_ && last.activation && watch_->watchManager(session, last.check)) {
    read.watched = last.check;
  }
  read.check = CheckWindowConfirmation::send(session);
  if (last.activation) {
    read.active = requestActiveWindow(session);
  } else {
    read.focus = input_.send(session);
  }
  return read;
}

void FocusedWindowReader::discard(ServerSession& session, Read& read) {
  if (!read.pending) return;
  xcb_connection_t* c = session.connection();
  read.check.discard(session);
  if (read.active) xcb_discard_reply(c, read.active->sequence);
  if (read.order) xcb_discard_reply(c, read.order->sequence);
  input_.discard(session, read.focus);
  read = Read{};
}

FocusState FocusedWindowReader::collect(ServerSession& session, Read& read) {
  if (!read.pending) return FocusState{};
  Read sent = std::exchange(read, Read{});
  if (sent.order) {
    const auto ordered = waitReply<xcb_get_input_focus_reply_t>(session.connection(), *sent.order,
                                                                xcb_get_input_focus_reply);
    std::optional<xcb_window_t> inputFocus;
    if (ordered) inputFocus = ordered->focus;
    if (ordered && watch_ && watch_->managerUnchanged(session)) {
      std::lock_guard guard(lock_);
      if (serial_ == session.serial() && window_) return FocusState{support_, window_, inputFocus};
    }
    // Something changed (or no answer): read it all now.
    Read full = sendFull(session);
    auto state = collectFull(session, full);
    state.inputFocus = inputFocus;
    return state;
  }
  return collectFull(session, sent);
}

FocusState FocusedWindowReader::collectFull(ServerSession& session, Read& sent) {
  FocusState state;
  xcb_connection_t* c = session.connection();
  // A check window the root names for the first time is asked whether it names itself, and
  // what its manager supports is read in the same round trip.
  std::optional<xcb_get_property_cookie_t> supportedCookie;
  const auto check = sent.check.collect(session, [&] {
    supportedCookie = requestProperty(c, session.root(), session.atoms().netSupported);
  });
  std::optional<xcb_window_t> active;
  if (sent.active) active = collectActiveWindow(session, *sent.active);

  if (check.live == XCB_WINDOW_NONE) {
    if (supportedCookie) xcb_discard_reply(c, supportedCookie->sequence);
  } else if (supportedCookie) {
    state.support = supportOf(session, check.live, collectProperty(c, *supportedCookie).get());
  } else if (const auto last = known(session); last.check == check.live) {
    state.support = last;
  } else {
    // Confirmed by the batch, but its manager not known yet (a new manager can be given the id
    // of the one that died, or another read on this connection saw it first).
    auto supported =
        collectProperty(c, requestProperty(c, session.root(), session.atoms().netSupported));
    state.support = supportOf(session, check.live, supported.get());
  }
  {
    std::lock_guard guard(lock_);
    serial_ = session.serial();
    support_ = state.support;
    window_.reset();
  }
  // What the batch carried for the manager seen last time; the other read when it changed.
  if (state.support.activation) {
    input_.discard(session, sent.focus);
    state.window = sent.active ? active : x11::activeWindow(session);
  } else if (sent.focus.pending) {
    state.window = input_.collect(session, sent.focus);
  } else {
    auto look = input_.send(session);
    state.window = input_.collect(session, look);
  }
  if (session.failed()) state.window = std::nullopt;
  // A read of the manager the watch selected stands for later reads while nothing changes.
  if (watch_ && sent.watched && state.window && state.support.activation &&
      state.support.check == *sent.watched) {
    {
      std::lock_guard guard(lock_);
      window_ = state.window;
    }
    watch_->managerRead(session, state.support.check);
  }
  return state;
}

FocusState FocusedWindowReader::read(ServerSession& session) {
  auto sent = send(session);
  return collect(session, sent);
}

}  // namespace velmora::platform::x11
