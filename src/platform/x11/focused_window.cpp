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

// A check window the root names for the first time: whether it names itself, and what its
// manager supports.
ManagerSupport learnManager(ServerSession& session, xcb_window_t check) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  const auto ownCookie = requestProperty(c, check, atoms.netSupportingWmCheck);
  const auto supportedCookie = requestProperty(c, session.root(), atoms.netSupported);
  auto own = collectProperty(c, ownCookie);
  auto supported = collectProperty(c, supportedCookie);
  if (firstWindow(own.get()) != check) return ManagerSupport{};
  const auto list = propertyItems(supported.get(), XCB_ATOM_ATOM);
  return ManagerSupport{check, lists(list, atoms.netActiveWindow),
                        lists(list, atoms.netRestackWindow)};
}

}  // namespace

ManagerSupport FocusedWindowReader::known() {
  std::lock_guard guard(lock_);
  return support_;
}

FocusedWindowReader::Read FocusedWindowReader::send(ServerSession& session) {
  xcb_connection_t* c = session.connection();
  const Atoms& atoms = session.atoms();
  ManagerSupport last;
  Read read;
  {
    std::lock_guard guard(lock_);
    if (serial_ == session.serial()) {
      last = support_;
      read.checkGuess = named_;
    }
  }
  read.pending = true;
  read.rootCheck = requestProperty(c, session.root(), atoms.netSupportingWmCheck);
  if (read.checkGuess != XCB_WINDOW_NONE) {
    read.guessCheck = requestProperty(c, read.checkGuess, atoms.netSupportingWmCheck);
  }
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
  xcb_discard_reply(c, read.rootCheck.sequence);
  if (read.checkGuess != XCB_WINDOW_NONE) xcb_discard_reply(c, read.guessCheck.sequence);
  if (read.active) xcb_discard_reply(c, read.active->sequence);
  input_.discard(session, read.focus);
  read = Read{};
}

FocusState FocusedWindowReader::collect(ServerSession& session, Read& read) {
  FocusState state;
  if (!read.pending) return state;
  Read sent = std::exchange(read, Read{});
  xcb_connection_t* c = session.connection();
  auto rootCheck = collectProperty(c, sent.rootCheck);
  PropertyReply guessCheck;
  if (sent.checkGuess != XCB_WINDOW_NONE) guessCheck = collectProperty(c, sent.guessCheck);
  std::optional<xcb_window_t> active;
  if (sent.active) active = collectActiveWindow(session, *sent.active);

  // The check window counts only while it names itself: a manager that died leaves the root's
  // property behind, naming a window that is gone.
  // A window named before is confirmed by the batch (it may have come to name itself since: a
  // new manager can be given the id of the one that died); another costs one more round trip.
  const xcb_window_t named = firstWindow(rootCheck.get());
  if (named == XCB_WINDOW_NONE) {
    state.support = ManagerSupport{};
  } else if (named != sent.checkGuess) {
    state.support = learnManager(session, named);
  } else if (firstWindow(guessCheck.get()) == named) {
    const auto last = known();
    state.support = last.check == named ? last : learnManager(session, named);
  }
  {
    std::lock_guard guard(lock_);
    serial_ = session.serial();
    named_ = named;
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
