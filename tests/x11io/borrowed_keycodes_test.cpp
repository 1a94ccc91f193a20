// The server's record of borrowed key codes: of the key codes recorded, only those whose owner
// is gone and that still carry the recorded pair are given back.
#include "platform/x11/input/borrowed_keycodes.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/core_keymap.h"
#include "x11io/x11io_fixture.h"

namespace velmora::x11io_test {
namespace {

using testing::CoreKeymap;
using testing::coreKeymap;
using x11::BorrowedKeycodes;

constexpr xcb_keysym_t f20 = 0xffd1;

xcb_atom_t recordAtom(xcb_connection_t* c) {
  const char* name = "_VELMORA_BORROWED_KEYCODES";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// An input-only window of `c` carrying `mark` as an owner's does.
xcb_window_t ownerWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom,
                         std::uint32_t mark) {
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, 0, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_CARDINAL, 32, 1, &mark);
  return window;
}

void setPair(xcb_connection_t* c, unsigned keycode, xcb_keysym_t lower, xcb_keysym_t upper) {
  const xcb_keysym_t syms[2] = {lower, upper};
  xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(keycode), 2, syms);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::vector<std::uint32_t> recordOnRoot(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_CARDINAL, 0, 1024),
                             nullptr),
      &std::free);
  if (!reply || reply->format != 32) return {};
  const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return {words, words + xcb_get_property_value_length(reply.get()) / 4};
}

using BorrowedKeycodesTest = X11IoTest;

TEST_F(BorrowedKeycodesTest, OnlyWhatADeadOwnerStillCarriesIsGivenBack) {
  xcb_connection_t* other = xcb_connect(session->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_window_t root = screen->root;
  const xcb_atom_t atom = recordAtom(other);
  const CoreKeymap before = coreKeymap(other);

  // An owner whose connection has closed: its window is gone.
  xcb_connection_t* closed = xcb_connect(session->display().c_str(), nullptr);
  const xcb_window_t gone = ownerWindow(closed, root, atom, 5);
  std::free(xcb_get_input_focus_reply(closed, xcb_get_input_focus(closed), nullptr));
  xcb_disconnect(closed);
  const xcb_window_t alive = ownerWindow(other, root, atom, 7);
  const xcb_window_t reused = ownerWindow(other, root, atom, 8);

  struct Case {
    const char* what;
    xcb_window_t owner;
    std::uint32_t mark;
    bool remappedSince;
    bool givenBack;
  };
  const std::vector<Case> cases = {
      {"its owner is gone and it carries the pair", gone, 5, false, true},
      {"its owner is gone but another program remapped it", gone, 5, true, false},
      {"its owner's id is another client's window now", reused, 9, false, true},
      {"its owner is running", alive, 7, false, false},
  };
  std::vector<unsigned> keycodes;
  for (unsigned kc = 8; kc <= 255 && keycodes.size() < cases.size(); ++kc) {
    if (before.empty(kc)) keycodes.push_back(kc);
  }
  ASSERT_EQ(keycodes.size(), cases.size());
  std::vector<std::uint32_t> record;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const xcb_keysym_t pair = f20 + static_cast<xcb_keysym_t>(i);
    setPair(other, keycodes[i], cases[i].remappedSince ? pair + 10 : pair, pair);
    record.insert(record.end(), {cases[i].owner, cases[i].mark, keycodes[i], pair, pair});
  }
  xcb_change_property(other, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_CARDINAL, 32,
                      static_cast<std::uint32_t>(record.size()), record.data());
  const CoreKeymap recorded = coreKeymap(other);

  auto keyboard = BorrowedKeycodes::create(engine, root);
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard->giveBackForTheDead(), 2U);
  const CoreKeymap after = coreKeymap(other);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    for (unsigned j = 0; j < before.width; ++j) {
      EXPECT_EQ(after.at(keycodes[i], j),
                cases[i].givenBack ? xcb_keysym_t{0} : recorded.at(keycodes[i], j));
    }
  }
  // Only the running owner's entry is left; one's own entries are rewritten without touching it.
  const std::vector<std::uint32_t> runningOnly(record.end() - 5, record.end());
  EXPECT_EQ(recordOnRoot(other, root, atom), runningOnly);
  keyboard->add({{static_cast<xcb_keycode_t>(keycodes[0]), f20, f20}});
  std::free(xcb_get_input_focus_reply(engine, xcb_get_input_focus(engine), nullptr));
  EXPECT_EQ(recordOnRoot(other, root, atom).size(), 10U);
  EXPECT_TRUE(keyboard->replaceOwn({}));
  EXPECT_EQ(recordOnRoot(other, root, atom), runningOnly);

  keyboard.reset();
  for (unsigned kc : keycodes) setPair(other, kc, 0, 0);
  xcb_delete_property(other, root, atom);
  xcb_disconnect(other);
  drainEngineEvents();
  EXPECT_TRUE(coreKeymap(engine) == before);
}

}  // namespace
}  // namespace velmora::x11io_test
