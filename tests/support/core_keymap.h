// The server's core keyboard mapping as another client sees it, for tests that check what a
// keyboard borrowed and gave back.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace velmora::testing {

// Every key code's keysyms (8 to 255) in a row of `width`.
struct CoreKeymap {
  std::uint8_t width = 0;
  std::vector<xcb_keysym_t> syms;
  bool operator==(const CoreKeymap&) const = default;
  xcb_keysym_t at(unsigned keycode, unsigned column) const {
    return syms[(keycode - 8) * width + column];
  }
  bool empty(unsigned keycode) const {
    for (unsigned j = 0; j < width; ++j) {
      if (at(keycode, j) != 0) return false;
    }
    return true;
  }
  std::size_t emptyCount() const {
    std::size_t n = 0;
    for (unsigned kc = 8; kc <= 255; ++kc) n += empty(kc) ? 1U : 0U;
    return n;
  }
};

// Empty (width 0) when the server does not answer.
inline CoreKeymap coreKeymap(xcb_connection_t* c) {
  CoreKeymap map;
  const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, 8, 248), nullptr), &std::free);
  if (!reply) return map;
  map.width = reply->keysyms_per_keycode;
  const auto* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  return map;
}

}  // namespace velmora::testing
