// Owning pointers to xkbcommon's context, keymap and state, for the keyboards that build and read
// keymaps (X11 and Wayland).
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace velmora::platform::linux_os {

struct XkbContextFree {
  void operator()(xkb_context* c) const noexcept { xkb_context_unref(c); }
};
struct XkbKeymapFree {
  void operator()(xkb_keymap* k) const noexcept { xkb_keymap_unref(k); }
};
struct XkbStateFree {
  void operator()(xkb_state* s) const noexcept { xkb_state_unref(s); }
};
using XkbContextPtr = std::unique_ptr<xkb_context, XkbContextFree>;
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, XkbKeymapFree>;
using XkbStatePtr = std::unique_ptr<xkb_state, XkbStateFree>;

}  // namespace velmora::platform::linux_os
