// PNG files of captured frames: the limits around the encoder, and the standard encoder's output.
#include "capture/png_encoding.h"

#include <gtest/gtest.h>

#include <random>

#include "capture/decoded_png.h"
#include "capture/deflate_png_encoder.h"
#include "core/globals.h"
#include "core/helper_error.h"

namespace velmora {
namespace {

using platform::Image;

// Answers a file of the chosen size, and remembers what it was asked.
class SizedEncoder final : public PngEncoder {
 public:
  explicit SizedEncoder(std::optional<std::size_t> size) : size_(size) {}
  std::optional<std::vector<std::uint8_t>> encode(Image&, std::size_t maxBytes) override {
    ++calls;
    lastMaxBytes = maxBytes;
    if (!size_) return std::nullopt;
    return std::vector<std::uint8_t>(*size_, 0x42);
  }
  int calls = 0;
  std::size_t lastMaxBytes = 0;

 private:
  std::optional<std::size_t> size_;
};

Image frameOf(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow = 0,
              unsigned seed = 7) {
  Image frame;
  frame.width = width;
  frame.height = height;
  frame.bytesPerRow = bytesPerRow != 0 ? bytesPerRow : 4 * width;
  frame.pixels.resize(static_cast<std::size_t>(frame.bytesPerRow * height));
  std::mt19937 random(seed);
  for (auto& byte : frame.pixels) byte = static_cast<std::uint8_t>(random());
  return frame;
}

bool failsWithOperationFailed(Image& frame, PngEncoder& encoder) {
  try {
    encodePng(frame, encoder);
  } catch (HelperError error) {
    return error == HelperError::operationFailed;
  }
  return false;
}

TEST(EncodePng, KeepsFilesBetween24AndMaxPngBytes) {
  const std::pair<std::size_t, bool> cases[] = {
      {0, false}, {23, false}, {24, true}, {8388608, true}, {8388609, false}};
  for (const auto& [size, passes] : cases) {
    SCOPED_TRACE(size);
    SizedEncoder encoder(size);
    auto frame = frameOf(2, 2);
    if (passes) {
      EXPECT_EQ(encodePng(frame, encoder).size(), size);
    } else {
      EXPECT_TRUE(failsWithOperationFailed(frame, encoder));
    }
    EXPECT_EQ(encoder.lastMaxBytes, static_cast<std::size_t>(maxPngBytes));
  }
  SizedEncoder failing(std::nullopt);
  auto frame = frameOf(2, 2);
  EXPECT_TRUE(failsWithOperationFailed(frame, failing));
}

TEST(EncodePng, RefusesFramesOutsideThePixelLimitWithoutEncoding) {
  struct Case {
    std::int64_t width, height, bytesPerRow;
    std::size_t bufferBytes;
  };
  const Case cases[] = {
      {4097, 4096, 4 * 4097, 0},  // too many pixels: refused before the buffer is looked at
      {0, 100, 0, 0},
      {100, 0, 400, 0},
      {-1, 5, 4, 0},
      {4, 4, 12, 48},  // rows narrower than their pixels
      {4, 4, 16, 63},  // buffer one byte short of its rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Image frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.bytesPerRow = c.bytesPerRow;
    frame.pixels.resize(c.bufferBytes);
    SizedEncoder encoder(100);
    EXPECT_TRUE(failsWithOperationFailed(frame, encoder));
    EXPECT_EQ(encoder.calls, 0);
  }
}

TEST(DeflatePngEncoder, WritesAStandardFileThatDecodesToTheFramesPixels) {
  struct Case {
    std::int64_t width, height, bytesPerRow;
  };
  // Padded rows, single rows and columns, widths that are no multiple of anything.
  const Case cases[] = {{1, 1, 4}, {3, 2, 12},     {5, 7, 32},
                        {1, 9, 4}, {257, 3, 1036}, {64, 64, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto frame = frameOf(c.width, c.height, c.bytesPerRow);
    const auto expected = testing::rgbOf(frame);
    const auto png = encodePng(frame, standardPngEncoder());
    EXPECT_EQ(testing::chunkTypes(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const auto decoded = testing::decodePng(png.data(), png.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->rgb, expected);
  }
}

TEST(DeflatePngEncoder, EncodesTheLargestFrameAndRefusesFilesOverTheLimit) {
  Image large;
  large.width = 4096;
  large.height = 4096;
  large.bytesPerRow = 4 * 4096;
  large.pixels.assign(static_cast<std::size_t>(large.bytesPerRow * large.height), 0x80);
  const auto png = encodePng(large, standardPngEncoder());
  const auto decoded = testing::decodePng(png.data(), png.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 4096u);
  EXPECT_EQ(decoded->rgb.front(), 0x80);

  // Noise does not compress: 3 MiB of pixel data per million pixels, so 2048 x 2048 is over
  // 8 MiB as a file although far inside the pixel limit.
  auto noise = frameOf(2048, 2048);
  EXPECT_TRUE(failsWithOperationFailed(noise, standardPngEncoder()));
}

}  // namespace
}  // namespace velmora
