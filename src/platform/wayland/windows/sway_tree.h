// The windows of sway's layout tree (GET_TREE), front to back, with what the toplevel protocol
// does not say: the owner's pid, where the window is, whether it is shown and whether anything
// covers it.
//
// A window's number is its container id. sway gives each container an id from one counter that
// only grows, keeps it for the container's whole life and never hands it out again while sway
// runs, so a number names one window for good. The toplevel protocol has no such number (its
// handles are per client, and their object ids are reused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform::wayland {

struct SwayWindow {
  std::uint32_t id = 0;  // the container's
  std::int32_t pid = 0;  // 0 when sway does not know it
  // The Wayland app_id, or for an Xwayland window its WM_CLASS class: what sway hands the
  // toplevel protocol as app_id in both cases.
  std::string appId;
  std::string title;
  bool xwayland = false;
  std::uint32_t xWindow = 0;  // Xwayland only: the X window id
  Rect bounds;  // the client's surface (the container less its borders and title bar), global
  Rect frame;   // the container with its decorations: what it covers of windows below it
  std::string output;
  std::string workspace;
  bool focused = false;
  // Drawn now: on its output's current workspace, and not hidden behind a tab, a stack or a
  // fullscreen window (sway's own "visible").
  bool visible = false;
  bool floating = false;
  bool fullscreen = false;
  bool urgent = false;
  // Visible, within its workspace's usable area (where no panel sits), and no window drawn above
  // it on that output overlaps it (see parseSwayTree).
  bool unobscured = false;
};

// The windows of the tree in sway's drawing order, front first: on each output's shown
// workspace its fullscreen window, then the floating ones from the last raised, then the tiled
// ones; then every window not drawn (other workspaces, the scratchpad). Empty when the text is
// not a tree.
std::optional<std::vector<SwayWindow>> parseSwayTree(std::string_view json);

}  // namespace velmora::platform::wayland
