// One virtual keyboard on the connection's seat, kept for the backend's life, with a keymap of
// its own (KeymapBuilder): keys by name through the base layout, text through whichever key types
// each character, a spare key code given the character when the layout has none. The compositor
// does not derive modifiers from a virtual keyboard's keys; they are sent beside the keys, from
// an xkb state fed with the keys held.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/wayland/input/keymap_builder.h"

struct zwp_virtual_keyboard_v1;

struct wl_event_queue;

namespace velmora::platform::wayland {

class CompositorConnection;

struct VirtualKeyboardOptions {
  // A client handed a new keymap drops the first key that follows it too closely (GTK did,
  // measured at once after the upload; 50 ms was enough): waited after each upload.
  std::chrono::milliseconds keymapSettle{50};
};

enum class KeyFailure {
  unknownKeyName,
  notTypable,  // no keysym exists for the character
  noKeymap,    // the keymap could not be built or sent
  disconnected,
};

class VirtualKeyboard {
 public:
  // Null without a virtual keyboard manager, a seat or XKB data, or when the first keymap
  // cannot be sent.
  static std::unique_ptr<VirtualKeyboard> create(CompositorConnection& connection,
                                                 VirtualKeyboardOptions options = {});
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // One of the helper's key names ("a".."z", "enter", "shift", "arrow_left", ...).
  std::optional<KeyFailure> key(std::string_view name, bool pressed);
  void releaseHeldKeys();
  // One user-perceived character; each code point is one key stroke ("\n" is Return).
  std::optional<KeyFailure> typeCharacter(std::u32string_view codePoints);
  // Gives spare key codes to the characters of a text the keymap lacks, in one upload.
  void prepareText(std::u32string_view codePoints);

  // Keymaps sent so far, the first included (for tests and benchmarks).
  std::size_t keymapUploads() const;
  std::size_t spareCount() const { return builder_->spareCount(); }

 private:
  VirtualKeyboard(CompositorConnection& connection, VirtualKeyboardOptions options,
                  std::unique_ptr<KeymapBuilder> builder, zwp_virtual_keyboard_v1* keyboard);
  // Locked by the caller.
  bool upload(std::vector<char32_t> characters);
  bool makeRoomFor(const std::vector<char32_t>& wanted);
  std::optional<KeyStroke> stroke(char32_t cp);
  std::vector<char32_t> upcoming(char32_t cp);
  void advance(char32_t cp);
  void sendKey(xkb_keycode_t keycode, bool pressed);
  void sendModifiers(xkb_mod_mask_t depressed);
  void sendHeldModifiers();
  bool flush();
  std::uint32_t now() const;

  CompositorConnection& connection_;
  VirtualKeyboardOptions options_;
  std::unique_ptr<KeymapBuilder> builder_;
  zwp_virtual_keyboard_v1* keyboard_;
  mutable std::mutex lock_;
  XkbKeymapPtr keymap_;
  XkbStatePtr state_;                // the keys held, for the modifiers they make
  std::vector<char32_t> slots_;      // the characters on the spare key codes, in their order
  std::vector<std::uint64_t> used_;  // each slot's last use, for choosing which to give up
  std::uint64_t uses_ = 0;
  std::unordered_map<char32_t, std::optional<KeyStroke>> strokes_;  // per keymap
  std::vector<char32_t> prepared_;  // the text prepareText was told, and how far it is typed
  std::size_t cursor_ = 0;
  std::set<xkb_keycode_t> held_;
  std::optional<xkb_mod_mask_t> sentDepressed_;
  std::size_t uploads_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // The pace (see flush): key events since the last round trip, and when that was.
  unsigned keysSinceSync_ = 0;
  std::chrono::steady_clock::time_point lastSync_ = std::chrono::steady_clock::now();
  wl_event_queue* syncQueue_ = nullptr;
};

}  // namespace velmora::platform::wayland
