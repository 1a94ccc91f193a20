#include "platform/x11/focused_window.h"

#include <algorithm>
#include <utility>

#include "platform/x11/window_manager_requests.h"
#include "platform/x11/window_properties.h"

namespace velmora::platform::x11 {

namespace {

xcb_window_t firstWindow(const xcb_get_property_reply_t* reply) {
  const auto items = propertyItems(reply, XCB_ATOM_WINDOW);
  return items.empty() ? xcb_window_t{XCB_WINDOW_NONE} : items[0];
}

bool lists(const std::vector<std::uint32_t>& atoms, xcb_atom_t atom) {
  return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

FocusedWindowReader::Read FocusedWindowReader::send(ServerSession& session) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  Read read;
  read.pending = true;
  {
    std::lock_guard guard(lock_);
    if (serial_ == session.serial()) read.checkGuess = check_;
  }
  read.rootCheck = requestProperty(c, session.root(), atoms.netSupportingWmCheck);
  if (read.checkGuess != XCB_WINDOW_NONE) {
    read.guessCheck = requestProperty(c, read.checkGuess, atoms.netSupportingWmCheck);
  }
  read.supported = requestProperty(c, session.root(), atoms.netSupported);
  read.active = requestActiveWindow(session);
  read.focus = input_.send(session);
  return read;
}

void FocusedWindowReader::discard(ServerSession& session, Read& read) {
  if (!read.pending) return;
  xcb_connection_t* c = session.connection();
  xcb_discard_reply(c, read.rootCheck.sequence);
  if (read.checkGuess != XCB_WINDOW_NONE) xcb_discard_reply(c, read.guessCheck.sequence);
  xcb_discard_reply(c, read.supported.sequence);
  xcb_discard_reply(c, read.active.sequence);
  input_.discard(session, read.focus);
  read = Read{};
}

FocusState FocusedWindowReader::collect(ServerSession& session, Read& read) {
  FocusState state;
  if (!read.pending) return state;
  Read sent = std::exchange(read, Read{});
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  auto rootCheck = collectProperty(c, sent.rootCheck);
  PropertyReply guessCheck;
  if (sent.checkGuess != XCB_WINDOW_NONE) guessCheck = collectProperty(c, sent.guessCheck);
  auto supported = collectProperty(c, sent.supported);
  auto active = collectActiveWindow(session, sent.active);

  // The check window counts only while it names itself: a manager that died leaves the root's
  // property behind, naming a window that is gone.
  const xcb_window_t named = firstWindow(rootCheck.get());
  bool live = false;
  if (named != XCB_WINDOW_NONE) {
    if (named == sent.checkGuess) {
      live = firstWindow(guessCheck.get()) == named;
    } else {  // another manager since the last read: one more round trip, once
      auto own = collectProperty(c, requestProperty(c, named, atoms.netSupportingWmCheck));
      live = firstWindow(own.get()) == named;
    }
  }
  if (live) {
    const auto list = propertyItems(supported.get(), XCB_ATOM_ATOM);
    state.support = ManagerSupport{named, lists(list, atoms.netActiveWindow),
                                   lists(list, atoms.netRestackWindow)};
  }
  {
    std::lock_guard guard(lock_);
    serial_ = session.serial();
    check_ = live ? named : xcb_window_t{XCB_WINDOW_NONE};
  }
  if (state.support.activation) {
    input_.discard(session, sent.focus);
    state.window = active;
  } else {
    state.window = input_.collect(session, sent.focus);
  }
  if (session.failed()) state.window = std::nullopt;
  return state;
}

FocusState FocusedWindowReader::read(ServerSession& session) {
  auto sent = send(session);
  return collect(session, sent);
}

}  // namespace velmora::platform::x11
