// A PNG writer of its own: scanlines filtered in place in the frame, compressed in one call to
// libdeflate. Chosen by measurement on desktop and photo-like frames (bench/png_bench.cpp): level
// 4 is the fastest whose files stay within 1.25 times the size of libpng's default output.
#pragma once

#include "capture/png_encoder.h"

namespace velmora {

// Writes 8-bit RGB (colour type 2), no interlace, no ancillary chunks: signature, IHDR, one IDAT,
// IEND. Every row uses the Up filter.
class DeflatePngEncoder final : public PngEncoder {
 public:
  // level: libdeflate's compression level, 1 to 12.
  explicit DeflatePngEncoder(int level = defaultLevel) : level_(level) {}

  std::optional<std::vector<std::uint8_t>> encode(platform::Image& frame,
                                                  std::size_t maxBytes) override;

  static constexpr int defaultLevel = 4;

 private:
  int level_;
};

}  // namespace velmora
