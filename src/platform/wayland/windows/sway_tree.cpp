#include "platform/wayland/windows/sway_tree.h"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "platform/utf8.h"

namespace velmora::platform::wayland {
namespace {

using nlohmann::json;

// sway's trees are a handful of levels deep; a reply nested deeper than this is refused before
// the parser (which recurses) sees it.
constexpr int maxDepth = 64;
constexpr std::size_t maxWindows = 4096;

bool nestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::string text(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? repairUtf8(it->get<std::string>()) : std::string();
}

bool flag(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

std::int64_t integer(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

Rect rectOf(const json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return {};
  return Rect{static_cast<double>(integer(*it, "x")), static_cast<double>(integer(*it, "y")),
              static_cast<double>(integer(*it, "width")),
              static_cast<double>(integer(*it, "height"))};
}

const json* children(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_array() ? &*it : nullptr;
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

struct Place {
  std::string output;
  std::string workspace;
  Rect usable;  // the workspace's area: the output less the panels' exclusive zones
  bool shown = false;
  bool floating = false;
};

struct Collected {
  SwayWindow window;
  Rect usable;
  int rank = 0;  // drawing order within its output: 0 fullscreen, 1 floating, 2 tiled
  std::size_t order = 0;
};

// A container with a view: sway gives it a pid and a shell.
bool isView(const json& node) { return node.find("shell") != node.end(); }

void collect(const json& node, const Place& place, std::vector<Collected>& out) {
  if (out.size() >= maxWindows) return;
  if (isView(node)) {
    Collected entry;
    SwayWindow& window = entry.window;
    const auto id = integer(node, "id");
    if (id <= 0 || id > std::numeric_limits<std::uint32_t>::max()) return;
    window.id = static_cast<std::uint32_t>(id);
    const auto pid = integer(node, "pid");
    window.pid = pid > 0 && pid <= std::numeric_limits<std::int32_t>::max()
                     ? static_cast<std::int32_t>(pid)
                     : 0;
    window.xwayland = text(node, "shell") == "xwayland";
    if (window.xwayland) {
      const auto xid = integer(node, "window");
      window.xWindow = xid > 0 && xid <= std::numeric_limits<std::uint32_t>::max()
                           ? static_cast<std::uint32_t>(xid)
                           : 0;
      if (const auto it = node.find("window_properties"); it != node.end() && it->is_object()) {
        window.appId = text(*it, "class");
      }
    } else {
      window.appId = text(node, "app_id");
    }
    window.title = text(node, "name");
    // "rect" is the container below its title bar, "window_rect" the surface within it.
    const Rect rect = rectOf(node, "rect");
    const Rect surface = rectOf(node, "window_rect");
    window.bounds = Rect{rect.x + surface.x, rect.y + surface.y, surface.width, surface.height};
    const double titleBar = rectOf(node, "deco_rect").height;
    window.frame = Rect{rect.x, rect.y - titleBar, rect.width, rect.height + titleBar};
    window.output = place.output;
    window.workspace = place.workspace;
    window.focused = flag(node, "focused");
    window.visible = place.shown && flag(node, "visible");
    window.floating = place.floating;
    window.fullscreen = integer(node, "fullscreen_mode") != 0;
    window.urgent = flag(node, "urgent");
    entry.usable = place.usable;
    entry.rank = window.fullscreen ? 0 : place.floating ? 1 : 2;
    out.push_back(std::move(entry));
    return;
  }
  const auto type = text(node, "type");
  Place inner = place;
  if (type == "output") {
    inner.output = text(node, "name");
    inner.shown = flag(node, "active") || node.find("active") == node.end();
    const auto current = text(node, "current_workspace");
    inner.workspace = current;  // carried to the workspaces, which compare their name with it
  } else if (type == "workspace") {
    const auto name = text(node, "name");
    // The scratchpad is a workspace of the pseudo output "__i3", never shown.
    inner.shown = place.shown && place.output != "__i3" && name == place.workspace;
    inner.workspace = name;
    inner.usable = rectOf(node, "rect");
  }
  if (const auto* tiled = children(node, "nodes")) {
    for (const auto& child : *tiled) collect(child, inner, out);
  }
  if (const auto* floating = children(node, "floating_nodes")) {
    Place above = inner;
    above.floating = true;
    // Drawn in list order, so the last one is on top: taken last first.
    for (auto it = floating->rbegin(); it != floating->rend(); ++it) collect(*it, above, out);
  }
}

}  // namespace

std::optional<std::vector<SwayWindow>> parseSwayTree(std::string_view text) {
  if (!nestingWithin(text, maxDepth)) return std::nullopt;
  const json tree = json::parse(text, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) return std::nullopt;
  std::vector<Collected> collected;
  collect(tree, Place{}, collected);
  // Shown windows first, output by output in the tree's order, each output's in drawing order
  // (within a rank the tree's order: the floating ones were taken last raised first); then the
  // rest, in the tree's order.
  std::map<std::string, std::size_t> outputIndex;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    collected[i].order = i;
    outputIndex.emplace(collected[i].window.output, outputIndex.size());
  }
  const auto key = [&](const Collected& c) {
    return c.window.visible ? std::tuple(0, outputIndex[c.window.output], c.rank, c.order)
                            : std::tuple(1, std::size_t{0}, 0, c.order);
  };
  std::sort(collected.begin(), collected.end(),
            [&](const Collected& a, const Collected& b) { return key(a) < key(b); });
  std::vector<SwayWindow> windows;
  windows.reserve(collected.size());
  for (std::size_t i = 0; i < collected.size(); ++i) {
    auto window = collected[i].window;
    // Outputs do not overlap in the layout, so only windows drawn earlier on the same output can
    // cover this one; a fullscreen window is drawn over the panels, any other is clear of them
    // only inside the workspace's area.
    bool clear = window.visible && (window.fullscreen || collected[i].usable.width <= 0 ||
                                    contains(collected[i].usable, window.bounds));
    for (std::size_t j = 0; clear && j < i; ++j) {
      const auto& above = collected[j].window;
      if (above.visible && above.output == window.output && overlaps(above.frame, window.bounds)) {
        clear = false;
      }
    }
    window.unobscured = clear;
    windows.push_back(std::move(window));
  }
  return windows;
}

}  // namespace velmora::platform::wayland
