#include "capture/png_encoding.h"

#include "core/globals.h"
#include "core/helper_error.h"

namespace velmora {
namespace {

// The signature, the header chunk's length and type, and the image size: less is no image.
constexpr std::size_t minPngBytes = 24;

bool rowsFit(const platform::Image& frame) {
  if (frame.bytesPerRow < 4 * frame.width) return false;
  return frame.pixels.size() / static_cast<std::uint64_t>(frame.bytesPerRow) >=
         static_cast<std::uint64_t>(frame.height);
}

}  // namespace

std::vector<std::uint8_t> encodePng(platform::Image& frame, PngEncoder& encoder) {
  if (frame.width <= 0 || frame.height <= 0 || frame.width > maxPixelCount ||
      frame.width * frame.height > maxPixelCount) {
    throw HelperError::operationFailed;
  }
  if (!rowsFit(frame)) throw HelperError::operationFailed;
  auto png = encoder.encode(frame, static_cast<std::size_t>(maxPngBytes));
  if (!png) throw HelperError::operationFailed;
  if (png->size() < minPngBytes || png->size() > static_cast<std::size_t>(maxPngBytes)) {
    throw HelperError::operationFailed;
  }
  return std::move(*png);
}

}  // namespace velmora
