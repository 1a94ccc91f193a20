#include "platform/x11/focused_window.h"

#include <algorithm>
#include <utility>

#include "platform/x11/window_manager_requests.h"
#include "platform/x11/window_properties.h"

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
  const ManagerSupport last = known(session);
  Read read;
  read.pending = true;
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
  input_.discard(session, read.focus);
  read = Read{};
}

FocusState FocusedWindowReader::collect(ServerSession& session, Read& read) {
  FocusState state;
  if (!read.pending) return state;
  Read sent = std::exchange(read, Read{});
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
  return state;
}

FocusState FocusedWindowReader::read(ServerSession& session) {
  auto sent = send(session);
  return collect(session, sent);
}

}  // namespace velmora::platform::x11
