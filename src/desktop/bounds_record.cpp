#include "desktop/bounds_record.h"

#include <cmath>
#include <cstdlib>

#include "core/argument_readers.h"
#include "core/helper_error.h"

namespace velmora {
namespace {

constexpr double maxMeasuredMagnitude = 1000000.0;
constexpr std::int64_t maxOrigin = 100000;
constexpr std::int64_t maxExtent = 16384;

bool withinInvariants(std::int64_t left, std::int64_t top, std::int64_t width,
                      std::int64_t height) {
  return std::llabs(left) <= maxOrigin && std::llabs(top) <= maxOrigin && width >= 1 &&
         width <= maxExtent && height >= 1 && height <= maxExtent;
}

std::int64_t rounded(double value) {
  return static_cast<std::int64_t>(roundHalfAwayFromZero(value));
}

}  // namespace

BoundsRecord::BoundsRecord(const platform::Rect& rect) {
  const double values[] = {rect.x, rect.y, rect.width, rect.height};
  for (double value : values) {
    if (!std::isfinite(value) || std::fabs(value) > maxMeasuredMagnitude) {
      throw HelperError::operationFailed;
    }
  }
  left_ = rounded(rect.x);
  top_ = rounded(rect.y);
  width_ = rounded(rect.width);
  height_ = rounded(rect.height);
  if (!withinInvariants(left_, top_, width_, height_)) throw HelperError::operationFailed;
}

BoundsRecord::BoundsRecord(const nlohmann::json& dict) {
  left_ = intField(dict, "left");
  top_ = intField(dict, "top");
  width_ = intField(dict, "width");
  height_ = intField(dict, "height");
  if (!withinInvariants(left_, top_, width_, height_)) throw HelperError::invalidRequest;
}

nlohmann::json BoundsRecord::json() const {
  return {{"left", left_}, {"top", top_}, {"width", width_}, {"height", height_}};
}

bool BoundsRecord::contains(double x, double y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  if (x < static_cast<double>(left_) || y < static_cast<double>(top_)) return false;
  return x < static_cast<double>(left_ + width_) && y < static_cast<double>(top_ + height_);
}

}  // namespace velmora
