// Reading PNG files back in tests, with the reference decoder.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::testing {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb{};  // rows packed, 3 bytes a pixel
};

inline std::optional<DecodedPng> decodePng(const std::uint8_t* data, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  DecodedPng decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

inline std::optional<DecodedPng> decodePng(const std::string& bytes) {
  return decodePng(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The pixel at (x, y) of a decoded image, as 0xRRGGBB.
inline std::uint32_t pixelAt(const DecodedPng& png, int x, int y) {
  const auto* p = png.rgb.data() + (static_cast<std::size_t>(y) * png.width + x) * 3;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// The frame's pixels as packed RGB rows, the padding at the row ends left out.
inline std::vector<std::uint8_t> rgbOf(const platform::Image& frame) {
  std::vector<std::uint8_t> rgb;
  for (std::int64_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + y * frame.bytesPerRow;
    for (std::int64_t x = 0; x < frame.width; ++x) {
      rgb.push_back(row[4 * x + 2]);
      rgb.push_back(row[4 * x + 1]);
      rgb.push_back(row[4 * x]);
    }
  }
  return rgb;
}

// Chunk types in file order; empty when the signature or a chunk length is wrong.
inline std::vector<std::string> chunkTypes(const std::vector<std::uint8_t>& png) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) return {};
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    at += 12 + length;
  }
  if (at != png.size()) return {};
  return types;
}

}  // namespace velmora::testing
