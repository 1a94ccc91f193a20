// A CGImage drawn into the helper's frame layout: 32 bits per pixel, blue, green, red, then a
// skipped byte (kCGImageAlphaNoneSkipFirst, 32-bit little-endian), rows top to bottom.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <memory>

#include "platform/platform.h"

namespace velmora::platform::macos {

// Null when the image has no pixels, is implausibly large or cannot be drawn.
std::shared_ptr<Image> bitmapOf(CGImageRef image);

}  // namespace velmora::platform::macos
