// The PNG writer behind one small interface, so the limits around it can be tested with encoders
// of any chosen output size instead of giant images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace velmora {

class PngEncoder {
 public:
  virtual ~PngEncoder() = default;
  // The PNG file of the frame (a valid, non-empty frame), or empty when it cannot be written. An
  // encoder may give up once the file would pass maxBytes and answer empty then. It may reuse or
  // release the frame's memory, which is left unspecified afterwards.
  virtual std::optional<std::vector<std::uint8_t>> encode(platform::Image& frame,
                                                          std::size_t maxBytes) = 0;
};

// The encoder the helper uses.
PngEncoder& standardPngEncoder();

}  // namespace velmora
