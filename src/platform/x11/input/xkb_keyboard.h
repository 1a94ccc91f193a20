#pragma once

// The keyboard through XTest, as the current layout sees it (xkbcommon's copy of the server's
// keymap). Keys are found by the keysym they produce, not by a fixed key code, so "a" is the key
// that types "a" under AZERTY too. Text is typed character by character: through a key (with the
// shift/level keys it needs) that produces the character in the current layout and group, or,
// when the layout has none, through a spare key code (one the keymap leaves empty) that is
// temporarily given the character's keysym. A client decodes a key with the keymap it holds when
// it reads the key, which may be long after we sent it; so a spare key code is never remapped
// within a grace period of its last use, and spare mappings are undone once they have been idle
// for a while (a one-shot wake at that deadline after a request's finish(), or the next
// request's begin()), and all of them when the keyboard goes. A key code someone else has
// remapped meanwhile is left as they made it. Nor is the keymap changed within that grace after
// any key: a fresh Xlib client reads the keymap when it decodes its first key and hears of
// changes only afterwards. What is borrowed is recorded on the server (borrowed_keycodes.h), so
// that the next keyboard gives back what one killed outright left mapped.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::x11 {

struct XkbKeyboardOptions {
  // Time a client is given to decode a key typed through a spare key code before that key code
  // is remapped or restored.
  std::chrono::milliseconds spareGrace{100};
  // A spare mapping unused this long after a request is undone, without waiting for the next
  // request.
  std::chrono::milliseconds restoreAfter{1000};
  // Select XKB map and state events on the connection; the connection's reader then passes
  // them to noteEvent(). Without a feed the keymap is re-read at the start of every request.
  bool selectEvents = false;
};

enum class KeyboardFailure {
  unknownKeyName,
  notTypable,      // no keysym exists for the character (a lone surrogate, for instance)
  noSpareKeycode,  // the layout lacks the character and no key code is free to carry it
  serverError,
};

// Calls may come from any thread, one at a time or not: the keyboard locks itself, since its
// idle restore runs on a thread of its own.
class XkbKeyboard {
 public:
  // Null when the server has no XKB or no XTest.
  static std::unique_ptr<XkbKeyboard> create(xcb_connection_t* connection, xcb_window_t root,
                                             XkbKeyboardOptions options = {});
  // Releases held keys and restores every spare key code (after the grace; a server that stops
  // answering delays it by a second, two at the very most).
  ~XkbKeyboard();
  XkbKeyboard(const XkbKeyboard&) = delete;
  XkbKeyboard& operator=(const XkbKeyboard&) = delete;

  // Event feed (see options): true when the event was about the keyboard map or state.
  bool noteEvent(const xcb_generic_event_t& event);

  // Start of a request: undoes idle spare mappings, picks up layout and lock changes.
  bool begin();
  // End of a request: releases what key() still holds, undoes idle spare mappings and sets the
  // deadline at which the rest are undone if no request comes first.
  void finish();

  // One of the helper's key names ("a".."z", "enter", "tab", "space", "backspace", "escape",
  // "command", "shift", "alt", "control", "home", "end", "page_up", "page_down", "delete",
  // "arrow_left", "arrow_right", "arrow_up", "arrow_down"); modifiers are real key presses.
  std::optional<KeyboardFailure> key(std::string_view name, bool pressed);
  void releaseHeldKeys();

  // One user-perceived character as UTF-16 code units (or UTF-32 code points); each code point
  // becomes one key stroke, so "e" + U+0301 arrives as two keys whose text is the same pair.
  // With `via`, the strokes go out on that connection (one with XTest) and are left for its
  // owner to flush with its next requests. Events sent before on this keyboard's connection
  // may still be on their way: the caller syncs first where order matters.
  std::optional<KeyboardFailure> typeCharacter(std::u16string_view units,
                                               xcb_connection_t* via = nullptr);
  std::optional<KeyboardFailure> typeCodePoints(std::u32string_view codePoints,
                                                xcb_connection_t* via = nullptr);
  // Look-ahead for a whole text, called before its characters: maps spare key codes for every
  // character the layout lacks in one keymap change (two characters per key code), so that
  // clients re-read the keymap once instead of once per character and no key code is remapped
  // while a client may still be decoding an earlier key.
  void prepareText(std::u32string_view codePoints);
  void prepareText(std::u16string_view units);

  // Waits until the server has processed everything sent so far.
  bool sync();

  // Key codes free to carry characters the layout lacks.
  std::size_t spareKeycodeCount() const;
  // Keymap changes made so far (spare mappings and restores), for tests and benchmarks.
  std::size_t keymapChangeCount() const;

 private:
  struct Impl;
  explicit XkbKeyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::x11
