// The colours of a frame that has few of them, for writing it as palette indices.
//
// Sparse screens (plain windows on a bare background, simple window-manager frames) often hold
// only a handful of colours. Written as RGB they cost three bytes a pixel before compression;
// as indices of 1, 2, 4 or 8 bits, a third to a twenty-fourth of that, and the file shrinks about
// as much (`import -window root` does the same). A screen with anti-aliased text has hundreds of
// colours within its first rows, so the look gives up early there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace velmora {

class FramePalette {
 public:
  static constexpr std::size_t maxColours = 256;

  // The frame's colours in the order they first appear and each pixel's index, if there are at
  // most maxColours; the padding byte of each BGRX pixel is ignored. The frame must be valid
  // (rows within its buffer). One pass: the indices are written as the colours are found.
  static std::optional<FramePalette> of(const platform::Image& frame);

  // 0xRRGGBB, at most maxColours.
  const std::vector<std::uint32_t>& colours() const { return colours_; }
  // The fewest bits an index needs: 1, 2, 4 or 8.
  int bitDepth() const;
  // Bytes of one row of indices, packed, without the filter byte.
  std::size_t rowBytes(std::size_t width) const;
  // Row y's indices packed at bitDepth(): the first pixel in the high bits of the first byte,
  // the last byte's unused low bits zero. out has rowBytes(width) bytes.
  void packRow(std::size_t y, std::uint8_t* out) const;

 private:
  // Open addressing, four times as many slots as colours: lookups rarely take a second probe.
  static constexpr std::size_t slotCount = 4 * maxColours;
  static constexpr std::uint32_t emptySlot = 0xFFFFFFFF;  // no 24-bit colour has it

  static std::size_t slotOf(std::uint32_t colour) {
    return (colour * 0x9E3779B1U) >> 22;  // the top 10 bits: slotCount is 1024
  }
  // The colour's index; none when the table already holds maxColours other colours.
  std::optional<std::uint8_t> indexOf(std::uint32_t colour);

  std::vector<std::uint32_t> colours_{};
  std::array<std::uint32_t, slotCount> keys_{};
  std::array<std::uint8_t, slotCount> slotIndices_{};
  std::size_t width_ = 0;
  std::unique_ptr<std::uint8_t[]> pixelIndices_{};  // one byte a pixel, rows packed
};

}  // namespace velmora
