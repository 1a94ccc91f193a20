// Which toplevel (foreign-toplevel protocol) is which window of sway's tree. The protocol tells
// a toplevel's title, app_id and states, never its process or container, so the two are joined
// on what both say:
//
//  1. A pair proven before holds while both are there and their app_ids still agree: a window's
//     container id and its toplevel each last as long as the window.
//  2. The same app_id (an Xwayland window's is its class, as sway gives it to the protocol) and
//     title on exactly one window and one toplevel: that pair.
//  3. The activated toplevel is sway's focused window (sway activates exactly that one's), when
//     their app_ids agree.
//  4. Among windows alike in app_id and title, the fullscreen state tells apart one window from
//     the rest when it alone has it on both sides.
//
// Pairs found by 2 are remembered (1). Those of 3 and 4 hold for the one look only: the tree and
// the toplevel states are read a moment apart, and a focus (or fullscreen) change between the
// two would pair the wrong ones for as long as it was remembered. Windows still alike stay
// unjoined: nothing is guessed, and what needs the toplevel (activation) is refused for them.
// The pid is not part of the key because the protocol does not carry it; it comes from sway's
// side of the pair.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/wayland/windows/sway_tree.h"
#include "platform/wayland/windows/toplevel_list.h"

namespace velmora::platform::wayland {

class WindowJoin {
 public:
  // For each window, in order, the serial of its toplevel; 0 when none is told to be it.
  std::vector<std::uint64_t> join(const std::vector<SwayWindow>& windows,
                                  const std::vector<Toplevel>& toplevels);

 private:
  std::mutex lock_;
  std::map<std::uint64_t, std::uint32_t> proven_;  // toplevel serial to container id
};

}  // namespace velmora::platform::wayland
