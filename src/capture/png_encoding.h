// A captured frame as the bytes of one PNG file, within the limits the host accepts.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/png_encoder.h"
#include "platform/platform.h"

namespace velmora {

// HelperError::operationFailed for an empty frame, one above maxPixelCount, a frame whose buffer
// is shorter than its rows, a failed encoding, or a file under 24 or over maxPngBytes bytes. The
// frame's memory is reused by the encoder.
std::vector<std::uint8_t> encodePng(platform::Image& frame, PngEncoder& encoder);

}  // namespace velmora
