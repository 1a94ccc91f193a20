#include "desktop/ax_window_matching.h"

#include <cstdlib>
#include <vector>

namespace velmora {
namespace {

bool withinTolerance(const BoundsRecord& a, const BoundsRecord& b) {
  return std::llabs(a.left() - b.left()) <= axBoundsTolerance &&
         std::llabs(a.top() - b.top()) <= axBoundsTolerance &&
         std::llabs(a.width() - b.width()) <= axBoundsTolerance &&
         std::llabs(a.height() - b.height()) <= axBoundsTolerance;
}

// The window's bounds as Accessibility reports them; empty when any read or value fails.
std::optional<BoundsRecord> axBounds(platform::Accessibility& ax,
                                     const platform::AxElement& window) {
  const auto position = boundedRead(ax, window, [&] { return ax.copyPoint(window, "AXPosition"); });
  if (!position) return std::nullopt;
  const auto size = boundedRead(ax, window, [&] { return ax.copySize(window, "AXSize"); });
  if (!size) return std::nullopt;
  try {
    return BoundsRecord(platform::Rect{position->x, position->y, size->width, size->height});
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<platform::AxElement> matchingAxWindow(platform::Accessibility& ax,
                                                    const platform::AxElement& appElement,
                                                    const BoundsRecord& bounds,
                                                    const std::string& title) {
  const auto windows =
      boundedRead(ax, appElement, [&] { return ax.copyElements(appElement, "AXWindows"); });
  if (!windows) return std::nullopt;
  std::optional<platform::AxElement> firstCandidate;
  for (const auto& window : *windows) {
    if (!window) continue;
    const auto measured = axBounds(ax, window);
    if (!measured || !withinTolerance(*measured, bounds)) continue;
    const std::string windowTitle =
        boundedRead(ax, window, [&] { return ax.copyString(window, "AXTitle"); }).value_or("");
    if (!title.empty() && windowTitle == title) return window;
    if (!firstCandidate) firstCandidate = window;
  }
  return firstCandidate;
}

}  // namespace velmora
