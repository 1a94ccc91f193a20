#pragma once

// The double-click time the desktop's settings manager publishes (XSETTINGS
// "Net/DoubleClickTime"), or the X toolkits' common default when no manager runs.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::x11 {

inline constexpr std::chrono::milliseconds kDefaultDoubleClickTime{400};

// The integer setting `name` in an _XSETTINGS_SETTINGS property value; empty when the value is
// malformed, truncated, or has no such integer. The value comes from another client, so every
// length is checked against the bytes at hand.
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> blob,
                                             std::string_view name);

// Reads the settings of the manager owning _XSETTINGS_S<screenNumber>; 400 ms when there is no
// manager or it publishes no usable value (only 1..10000 ms is believed).
std::chrono::milliseconds doubleClickTime(xcb_connection_t* connection, int screenNumber);

}  // namespace velmora::x11
