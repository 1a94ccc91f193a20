#include "platform/wayland/capture/frame_scaling.h"

#include <cstring>

namespace velmora::platform::wayland {

GrabbedFrame scaledTo(GrabbedFrame frame, std::int32_t width, std::int32_t height) {
  if ((frame.width == width && frame.height == height) || width <= 0 || height <= 0 ||
      frame.width <= 0 || frame.height <= 0) {
    return frame;
  }
  GrabbedFrame scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.bytesPerRow = static_cast<std::int64_t>(width) * 4;
  scaled.pixels.resize(static_cast<std::size_t>(scaled.bytesPerRow) * height);
  for (std::int32_t y = 0; y < height; ++y) {
    // The centre of each output pixel, sampled from the source pixel it falls in.
    const auto sy = static_cast<std::int64_t>((2LL * y + 1) * frame.height / (2LL * height));
    const std::uint8_t* row = frame.pixels.data() + sy * frame.bytesPerRow;
    std::uint8_t* out = scaled.pixels.data() + static_cast<std::int64_t>(y) * scaled.bytesPerRow;
    for (std::int32_t x = 0; x < width; ++x) {
      const auto sx = static_cast<std::int64_t>((2LL * x + 1) * frame.width / (2LL * width));
      std::memcpy(out + 4LL * x, row + 4 * sx, 4);
    }
  }
  return scaled;
}

}  // namespace velmora::platform::wayland
