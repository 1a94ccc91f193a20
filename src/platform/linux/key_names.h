// The helper's key names ("enter", "page_down", "a") and the X keysym each stands for, for the
// backends that type through an xkb keymap (X11 and Wayland).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::platform::linux_os {

// Empty for a name the helper does not give keys.
std::optional<std::uint32_t> keysymForKeyName(std::string_view name);

}  // namespace velmora::platform::linux_os
