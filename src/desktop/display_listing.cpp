#include "desktop/display_listing.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bounds_record.h"

namespace velmora {

nlohmann::json listDisplays(platform::Platform& platform) {
  auto& server = platform.windowServer();
  auto result = nlohmann::json::array();
  const auto count = server.activeDisplayCount();
  if (!count || *count == 0 || *count > maxDisplays) return result;
  auto ids = server.activeDisplayList(*count);
  if (!ids) return result;
  // The list may shrink between the two queries, never grow past the count asked for.
  if (ids->size() > *count) ids->resize(*count);
  const std::uint32_t mainId = server.mainDisplayId();
  std::sort(ids->begin(), ids->end());

  for (const std::uint32_t id : *ids) {
    std::optional<BoundsRecord> bounds;
    try {
      bounds.emplace(server.displayBounds(id));
    } catch (...) {
      continue;
    }
    const std::uint64_t pixelWidth = server.displayPixelsWide(id);
    const std::uint64_t pixelHeight = server.displayPixelsHigh(id);
    if (pixelWidth == 0 || pixelWidth > maxDisplayPixels || pixelHeight == 0 ||
        pixelHeight > maxDisplayPixels) {
      continue;
    }
    const double scale = static_cast<double>(pixelWidth) / static_cast<double>(bounds->width());
    if (!std::isfinite(scale) || scale < minScaleFactor || scale > maxScaleFactor) continue;
    result.push_back({
        {"displayId", std::to_string(id)},
        {"isMain", id == mainId},
        {"scaleFactor", scale},
        {"bounds", bounds->json()},
        {"pixelWidth", pixelWidth},
        {"pixelHeight", pixelHeight},
    });
  }
  return result;
}

}  // namespace velmora
