// Window levels for X11 windows, from their EWMH type and state, on the scale the operations use
// (the macOS window levels): 0 is an ordinary application window.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/connection/atoms.h"

namespace velmora::platform::x11 {

namespace layer {
using namespace window_layer;
// The layer given to desktop elements (negative: never listed); the macOS desktop level.
inline constexpr std::int64_t desktop = -2147483623;
}  // namespace layer

// types: _NET_WM_WINDOW_TYPE in order of preference; states: _NET_WM_STATE.
std::int64_t windowLayer(const Atoms& atoms, const std::vector<std::uint32_t>& types,
                         const std::vector<std::uint32_t>& states, bool overrideRedirect);

}  // namespace velmora::platform::x11
