// The active displays with their geometry.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace velmora {

inline constexpr std::uint32_t maxDisplays = 32;
inline constexpr std::uint64_t maxDisplayPixels = 16384;
inline constexpr double minScaleFactor = 0.5;
inline constexpr double maxScaleFactor = 4.0;

// Display objects in ascending order of display id. A display with implausible geometry is left
// out; a failing display service, or more than maxDisplays displays, gives an empty list. Raises
// nothing.
nlohmann::json listDisplays(platform::Platform& platform);

}  // namespace velmora
