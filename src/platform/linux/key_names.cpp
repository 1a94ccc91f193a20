#include "platform/linux/key_names.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <utility>

namespace velmora::platform::linux_os {

std::optional<std::uint32_t> keysymForKeyName(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    return static_cast<std::uint32_t>(XKB_KEY_a + (name[0] - 'a'));
  }
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 18> named{{
      {"enter", XKB_KEY_Return},
      {"tab", XKB_KEY_Tab},
      {"space", XKB_KEY_space},
      {"backspace", XKB_KEY_BackSpace},
      {"escape", XKB_KEY_Escape},
      {"command", XKB_KEY_Super_L},
      {"shift", XKB_KEY_Shift_L},
      {"alt", XKB_KEY_Alt_L},
      {"control", XKB_KEY_Control_L},
      {"home", XKB_KEY_Home},
      {"page_up", XKB_KEY_Prior},
      {"delete", XKB_KEY_Delete},
      {"end", XKB_KEY_End},
      {"page_down", XKB_KEY_Next},
      {"arrow_left", XKB_KEY_Left},
      {"arrow_right", XKB_KEY_Right},
      {"arrow_down", XKB_KEY_Down},
      {"arrow_up", XKB_KEY_Up},
  }};
  for (const auto& [known, sym] : named) {
    if (known == name) return sym;
  }
  return std::nullopt;
}

}  // namespace velmora::platform::linux_os
