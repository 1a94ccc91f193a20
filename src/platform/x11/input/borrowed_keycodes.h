#pragma once

// The X server's record of the key codes keyboards have borrowed (xkb_keyboard.h), so that what
// a keyboard whose process was killed outright (SIGKILL: nothing runs to give them back) left
// mapped is given back by the next keyboard on that server.
//
// The record is the root window's property _VELMORA_BORROWED_KEYCODES (CARDINAL, 32 bits): five
// numbers per borrowed key code, its owner's window and mark, the key code and the keysym pair
// put there. The owner window is an unmapped input-only window of the keyboard's connection,
// which the server destroys with the connection however the process ends; it carries its mark
// (a random number) in the same property, since a window id is handed out again to later
// clients. An owner is alive while its window exists and carries its mark; only a dead owner's
// key codes are given back, and only while they still carry exactly a pair recorded for them:
// keyboards of other helpers running at once keep theirs, and a key code someone has remapped
// since is theirs.
//
// An entry is added before its key code is changed (an append, which the server does at once
// for everyone); rewriting the record (dropping entries) and giving back a dead owner's key
// codes happen under a server grab of one round trip, so two keyboards never rewrite it over
// each other's additions. Every reply is waited for a second at most.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::x11 {

struct BorrowedKeycode {
  xcb_keycode_t keycode = 0;
  xcb_keysym_t lower = 0;
  xcb_keysym_t upper = 0;
};

class BorrowedKeycodes {
 public:
  // Null when the server gives no atom for the record (nothing is recorded then). The owner
  // window is created here.
  static std::unique_ptr<BorrowedKeycodes> create(xcb_connection_t* connection, xcb_window_t root);
  // Destroys the owner window: whatever the record still holds of ours is a dead owner's now.
  ~BorrowedKeycodes();
  BorrowedKeycodes(const BorrowedKeycodes&) = delete;
  BorrowedKeycodes& operator=(const BorrowedKeycodes&) = delete;

  // Before these key codes are given these pairs; sent, not waited for.
  void add(const std::vector<BorrowedKeycode>& borrowed);
  // Our entries become exactly `current` (what we hold now). False when the server did not
  // answer (the record is left as it was).
  bool replaceOwn(const std::vector<BorrowedKeycode>& current);
  // Empties every key code a dead owner recorded and that still carries its pair, and drops
  // dead owners' entries; the number of key codes emptied.
  std::size_t giveBackForTheDead();

  // Whether a key code's core mapping (one row of GetKeyboardMapping, `width` keysyms) is the
  // pair and nothing else; the server repeats the pair for the second group.
  static bool rowCarries(const xcb_keysym_t* row, std::uint8_t width, xcb_keysym_t lower,
                         xcb_keysym_t upper);

 private:
  BorrowedKeycodes(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom,
                   xcb_window_t owner, std::uint32_t mark);

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t atom_;
  xcb_window_t owner_;
  std::uint32_t mark_;
};

}  // namespace velmora::x11
