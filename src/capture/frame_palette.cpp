#include "capture/frame_palette.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {
namespace {

// The pixel's colour as 0xRRGGBB, from its B, G, R, X bytes.
std::uint32_t colourAt(const std::uint8_t* pixel) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    return word & 0xFFFFFF;
  } else {
    return (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
  }
}

// How many pixels from the row's pixel x on, up to width, have the colour: four at a time where
// SSE2 is there (screens are mostly long runs of one colour), one at a time after them.
std::size_t runOf(const std::uint8_t* row, std::size_t x, std::size_t width, std::uint32_t colour) {
  std::size_t end = x;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(colour));
  const auto same = [&](std::size_t at) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * at));
    return _mm_cmpeq_epi32(_mm_and_si128(pixels, mask), wanted);
  };
  // Sixteen at a time through long runs (the background), then four.
  for (; end + 16 <= width; end += 16) {
    const __m128i all = _mm_and_si128(_mm_and_si128(same(end), same(end + 4)),
                                      _mm_and_si128(same(end + 8), same(end + 12)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
  }
  for (; end + 4 <= width; end += 4) {
    if (_mm_movemask_epi8(same(end)) != 0xFFFF) break;
  }
#endif
  while (end < width && colourAt(row + 4 * end) == colour) ++end;
  return end - x;
}

// Indices of one byte each packed Bits to a byte, the first in the high bits; a short last byte
// keeps its indices in the high bits.
template <int Bits>
void pack(const std::uint8_t* indices, std::size_t width, std::uint8_t* out) {
  constexpr std::size_t perByte = 8 / Bits;
  const std::size_t whole = width / perByte;
  for (std::size_t i = 0; i < whole; ++i) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < perByte; ++k) byte = (byte << Bits) | indices[i * perByte + k];
    out[i] = static_cast<std::uint8_t>(byte);
  }
  if (const std::size_t rest = width - whole * perByte; rest != 0) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < rest; ++k) byte = (byte << Bits) | indices[whole * perByte + k];
    out[whole] = static_cast<std::uint8_t>(byte << (Bits * (perByte - rest)));
  }
}

}  // namespace

std::optional<FramePalette> FramePalette::of(const platform::Image& frame) {
  FramePalette palette;
  palette.keys_.fill(emptySlot);
  palette.colours_.reserve(maxColours);
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  const auto stride = static_cast<std::size_t>(frame.bytesPerRow);
  palette.width_ = width;
  // Left uninitialised: a frame of many colours is given up within its first rows, and only the
  // pages written to are ever touched.
  palette.pixelIndices_ = std::make_unique_for_overwrite<std::uint8_t[]>(width * height);
  std::uint8_t* out = palette.pixelIndices_.get();
  // Neighbouring pixels are mostly the same colour: only the first of a run is looked up.
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + y * stride;
    for (std::size_t x = 0; x < width;) {
      const std::uint32_t colour = colourAt(row + 4 * x);
      const auto index = palette.indexOf(colour);
      if (!index) return std::nullopt;
      const std::size_t run = runOf(row, x, width, colour);
      std::memset(out + x, *index, run);
      x += run;
    }
    out += width;
  }
  return palette;
}

std::optional<std::uint8_t> FramePalette::indexOf(std::uint32_t colour) {
  for (std::size_t slot = slotOf(colour);; slot = (slot + 1) % slotCount) {
    if (keys_[slot] == colour) return slotIndices_[slot];
    if (keys_[slot] != emptySlot) continue;
    if (colours_.size() == maxColours) return std::nullopt;
    keys_[slot] = colour;
    slotIndices_[slot] = static_cast<std::uint8_t>(colours_.size());
    colours_.push_back(colour);
    return slotIndices_[slot];
  }
}

int FramePalette::bitDepth() const {
  const std::size_t n = colours_.size();
  return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
}

std::size_t FramePalette::rowBytes(std::size_t width) const {
  return (width * static_cast<std::size_t>(bitDepth()) + 7) / 8;
}

void FramePalette::packRow(std::size_t y, std::uint8_t* out) const {
  const std::uint8_t* indices = pixelIndices_.get() + y * width_;
  switch (bitDepth()) {
    case 1:
      return pack<1>(indices, width_, out);
    case 2:
      return pack<2>(indices, width_, out);
    case 4:
      return pack<4>(indices, width_, out);
    default:
      std::memcpy(out, indices, width_);
  }
}

}  // namespace velmora
