// The virtual keyboard's own keymap: a base layout (US) for keys by name and the characters it
// has, plus the key codes that layout leaves empty, each given one character a text needs. A
// compositor passes the keymap to every client it sends our keys to, so any character gets a
// key without touching the user's own keyboard.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/xkb_owned.h"

namespace velmora::platform::wayland {

using linux_os::XkbContextPtr;
using linux_os::XkbKeymapPtr;
using linux_os::XkbStatePtr;

// A key that types something: its xkb key code and the modifiers that select the level.
struct KeyStroke {
  xkb_keycode_t keycode = 0;
  xkb_mod_mask_t mods = 0;
};

class KeymapBuilder {
 public:
  // Null when the base layout cannot be compiled (no XKB data on the system).
  static std::unique_ptr<KeymapBuilder> create();

  // Key codes free to carry characters.
  std::size_t spareCount() const { return spares_.size(); }

  // The compiled keymap with `characters` on the spare key codes (at most spareCount(), in
  // order), and its text as a compositor takes it. Null when it does not compile.
  struct Built {
    XkbKeymapPtr keymap;
    std::string text;
  };
  std::optional<Built> build(const std::vector<char32_t>& characters) const;

  xkb_context* context() const { return context_.get(); }
  const std::vector<xkb_keycode_t>& spares() const { return spares_; }

 private:
  KeymapBuilder() = default;
  XkbContextPtr context_;
  std::string baseText_;        // the base layout as xkbcommon writes it
  std::size_t symbolsEnd_ = 0;  // where the symbols section closes in baseText_
  std::vector<xkb_keycode_t> spares_;
  std::vector<std::string> spareNames_;
};

// The key (lowest level first, then the fewest modifiers) that types `sym` in keymap, group 0.
std::optional<KeyStroke> strokeFor(xkb_keymap* keymap, xkb_keysym_t sym);

}  // namespace velmora::platform::wayland
