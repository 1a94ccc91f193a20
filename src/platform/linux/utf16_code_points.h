// A text's UTF-16 units as code points, for the keyboards that find a key per character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform::linux_os {

// Empty at a lone surrogate, which no keysym stands for.
inline std::optional<std::u32string> codePointsOf(std::u16string_view units) {
  std::u32string points;
  points.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      points.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                       (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      points.push_back(u);
    }
  }
  return points;
}

}  // namespace velmora::platform::linux_os
