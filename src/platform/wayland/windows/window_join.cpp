#include "platform/wayland/windows/window_join.h"

#include <optional>
#include <string>
#include <tuple>

namespace velmora::platform::wayland {

std::vector<std::uint64_t> WindowJoin::join(const std::vector<SwayWindow>& windows,
                                            const std::vector<Toplevel>& toplevels) {
  std::lock_guard guard(lock_);
  std::vector<std::uint64_t> serials(windows.size(), 0);
  std::vector<bool> taken(toplevels.size(), false);
  std::map<std::uint32_t, std::size_t> windowAt;
  for (std::size_t w = 0; w < windows.size(); ++w) windowAt.emplace(windows[w].id, w);

  std::map<std::uint64_t, std::uint32_t> kept;
  const auto pair = [&](std::size_t w, std::size_t t, bool remember) {
    serials[w] = toplevels[t].serial;
    taken[t] = true;
    if (remember) kept[toplevels[t].serial] = windows[w].id;
  };

  // 1. Proven pairs whose both sides are still there and agree.
  for (std::size_t t = 0; t < toplevels.size(); ++t) {
    const auto proven = proven_.find(toplevels[t].serial);
    if (proven == proven_.end()) continue;
    const auto at = windowAt.find(proven->second);
    if (at == windowAt.end() || serials[at->second] != 0) continue;
    if (windows[at->second].appId != toplevels[t].appId) continue;
    pair(at->second, t, true);
  }

  // The unjoined windows and toplevels by (app_id, title).
  using Key = std::pair<std::string, std::string>;
  const auto groups = [&] {
    std::map<Key, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> byKey;
    for (std::size_t w = 0; w < windows.size(); ++w) {
      if (serials[w] == 0) byKey[{windows[w].appId, windows[w].title}].first.push_back(w);
    }
    for (std::size_t t = 0; t < toplevels.size(); ++t) {
      if (!taken[t]) byKey[{toplevels[t].appId, toplevels[t].title}].second.push_back(t);
    }
    return byKey;
  };

  // 2. One of each with the same app_id and title.
  for (const auto& [key, sides] : groups()) {
    if (sides.first.size() == 1 && sides.second.size() == 1)
      pair(sides.first[0], sides.second[0], true);
  }

  // 3. The activated toplevel and the focused window.
  std::optional<std::size_t> focused, activated;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    if (windows[w].focused) focused = w;
  }
  for (std::size_t t = 0; t < toplevels.size(); ++t) {
    if (toplevels[t].activated) activated = activated ? std::optional<std::size_t>() : t;
  }
  if (focused && activated && serials[*focused] == 0 && !taken[*activated] &&
      windows[*focused].appId == toplevels[*activated].appId) {
    pair(*focused, *activated, false);
  }

  // 4. Alike windows told apart by being the one fullscreen on both sides.
  for (const auto& [key, sides] : groups()) {
    std::vector<std::size_t> fullWindows, fullToplevels;
    for (const auto w : sides.first) {
      if (windows[w].fullscreen) fullWindows.push_back(w);
    }
    for (const auto t : sides.second) {
      if (toplevels[t].fullscreen) fullToplevels.push_back(t);
    }
    if (fullWindows.size() == 1 && fullToplevels.size() == 1)
      pair(fullWindows[0], fullToplevels[0], false);
  }

  // Only what is there now is remembered: a closed window's pair goes with it.
  proven_ = std::move(kept);
  return serials;
}

}  // namespace velmora::platform::wayland
