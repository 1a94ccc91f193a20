// Where a helper's row and where the X server put a window, for the tests on sway's Xwayland.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/platform.h"

namespace velmora::platform::wayland {

// Where the X server puts the window, in its root's coordinates (Xwayland's root is the layout).
inline Rect xGeometry(const std::string& display, std::uint32_t window) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  Rect rect;
  if (auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
    if (auto* root = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr)) {
      rect = Rect{double(root->dst_x), double(root->dst_y), double(geometry->width),
                  double(geometry->height)};
      std::free(root);
    }
    std::free(geometry);
  }
  xcb_disconnect(c);
  return rect;
}

inline Rect boundsOf(const nlohmann::json& row) {
  const auto& b = row["bounds"];
  return Rect{b["left"].get<double>(), b["top"].get<double>(), b["width"].get<double>(),
              b["height"].get<double>()};
}

}  // namespace velmora::platform::wayland
