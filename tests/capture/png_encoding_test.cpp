// PNG files of captured frames: the limits around the encoder, and the standard encoder's output.
#include "capture/png_encoding.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <unordered_set>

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

// Rows that all differ, so every band's first row is filtered against the band above's last.
void paintGradient(Image& frame, unsigned) {
  for (std::int64_t y = 0; y < frame.height; ++y) {
    for (std::int64_t x = 0; x < frame.width; ++x) {
      std::uint8_t* p = &frame.pixels[static_cast<std::size_t>(y * frame.bytesPerRow + 4 * x)];
      p[0] = static_cast<std::uint8_t>(x * 3 + y * 7);
      p[1] = static_cast<std::uint8_t>(x ^ y);
      p[2] = static_cast<std::uint8_t>(y * 5 + x / 7);
    }
  }
}

// A flat background with windows, some holding sparse two-colour "text": long runs and repeated
// rows, as on a screen.
void paintDesktop(Image& frame, unsigned seed) {
  std::mt19937 random(seed);
  auto fill = [&](std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                  std::uint32_t colour, bool text) {
    for (std::int64_t y = top; y < bottom; ++y) {
      for (std::int64_t x = left; x < right; ++x) {
        const std::uint32_t c = text && random() % 5 == 0 ? 0x101010 : colour;
        std::uint8_t* p = &frame.pixels[static_cast<std::size_t>(y * frame.bytesPerRow + 4 * x)];
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
      }
    }
  };
  fill(0, 0, frame.width, frame.height, 0x305070, false);
  for (int i = 0; i < 12; ++i) {
    auto below = [&](std::int64_t limit) { return static_cast<std::int64_t>(random() % limit); };
    const std::int64_t left = below(frame.width), top = below(frame.height);
    const std::int64_t right = std::min(frame.width, left + 1 + below(frame.width / 2 + 1));
    const std::int64_t bottom = std::min(frame.height, top + 1 + below(frame.height / 2 + 1));
    fill(left, top, right, bottom, random() & 0xFFFFFF, i % 2 == 0);
  }
}

// Stripes of identical rows, of heights on both sides of the shortest run the encoder codes
// apart, each stripe's first row differing from the one above; the frame ends in a long stripe.
void paintStripes(Image& frame, unsigned seed) {
  static constexpr std::int64_t heights[] = {16, 17, 3, 41, 1, 2, 60};
  std::mt19937 random(seed);
  std::int64_t y = 0;
  for (int stripe = 0; y < frame.height; ++stripe) {
    const std::int64_t end =
        stripe % 9 == 8 ? frame.height : std::min(frame.height, y + heights[stripe % 7]);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(4 * frame.width));
    for (auto& byte : row) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 0x40);
    for (; y < end; ++y) {
      std::copy(row.begin(), row.end(),
                frame.pixels.begin() + static_cast<std::ptrdiff_t>(y * frame.bytesPerRow));
    }
  }
}

void paintNoise(Image& frame, unsigned seed) {
  std::mt19937 random(seed);
  for (auto& byte : frame.pixels) byte = static_cast<std::uint8_t>(random());
}

// The file read by libspng instead of libpng, as packed RGB.
std::optional<std::vector<std::uint8_t>> spngRgb(const std::vector<std::uint8_t>& png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  if (!context || spng_set_png_buffer(context.get(), png.data(), png.size()) != 0) {
    return std::nullopt;
  }
  std::size_t size = 0;
  if (spng_decoded_image_size(context.get(), SPNG_FMT_RGB8, &size) != 0) return std::nullopt;
  std::vector<std::uint8_t> rgb(size);
  if (spng_decode_image(context.get(), rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) {
    return std::nullopt;
  }
  return rgb;
}

// The form a frame's file must take, from its pixels counted here: 8-bit RGB, or palette indices
// of the fewest bits (1, 2, 4 or 8) for at most 256 colours, after a PLTE chunk.
struct FileForm {
  int bitDepth = 8;
  int colourType = 2;
  std::size_t colours = 0;  // in the palette
  std::vector<std::string> chunks{"IHDR", "IDAT", "IEND"};
  std::size_t scanlineBytes(std::int64_t width, std::int64_t height) const {
    const int bitsPerPixel = colourType == 2 ? 24 : bitDepth;
    return static_cast<std::size_t>(height * ((width * bitsPerPixel + 7) / 8 + 1));
  }
};

FileForm formOf(const std::vector<std::uint8_t>& rgb) {
  std::unordered_set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < rgb.size() && colours.size() <= 256; i += 3) {
    colours.insert((std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2]);
  }
  if (colours.size() > 256) return {};
  const std::size_t n = colours.size();
  return {n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8, 3, n, {"IHDR", "PLTE", "IDAT", "IEND"}};
}

// True when the IHDR gives the form's bit depth and colour type, and a palette has its colours.
bool hasForm(const std::vector<std::uint8_t>& png, const FileForm& form) {
  if (testing::chunkTypes(png) != form.chunks) return false;
  if (png[24] != form.bitDepth || png[25] != form.colourType) return false;
  return form.colourType != 3 || (std::size_t{png[35]} << 8 | png[36]) == 3 * form.colours;
}

// True when the IDAT data is one zlib stream that zlib inflates to its end, check value
// included, at exactly its last byte, into exactly the scanlines of the frame.
bool idatIsOneWholeZlibStream(const std::vector<std::uint8_t>& png, std::size_t scanlineBytes,
                              const FileForm& form = {}) {
  if (testing::chunkTypes(png) != form.chunks) return false;
  const std::size_t at = form.colourType == 3 ? 33 + 12 + 3 * form.colours : 33;
  const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                             (std::size_t{png[at + 2]} << 8) | png[at + 3];
  std::vector<std::uint8_t> scanlines(scanlineBytes + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<std::uint8_t*>(png.data() + at + 8);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = scanlines.data();
  z.avail_out = static_cast<uInt>(scanlines.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == scanlineBytes;
  inflateEnd(&z);
  return whole;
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
    EXPECT_EQ(testing::chunkTypes(png), formOf(expected).chunks);
    const auto decoded = testing::decodePng(png.data(), png.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->rgb, expected);
  }
}

// Frames big enough to be cut into row bands, each band compressed apart and the streams joined:
// any band whose join or filter start is wrong shows as a file that does not decode to the frame.
TEST(DeflatePngEncoder, JoinsRowBandsIntoOneStreamThatDecodesToTheFrame) {
  using Paint = std::function<void(Image&, unsigned)>;
  struct Case {
    const char* name;
    std::int64_t width, height, bytesPerRow;
    Paint paint;
  };
  const Case cases[] = {
      {"one row, more bytes than a band", 100000, 1, 0, paintNoise},
      {"fewer rows than bands", 120000, 3, 0, paintGradient},
      {"two bands", 300, 700, 0, paintDesktop},
      {"four bands, odd width, padded rows", 1001, 1200, 4 * 1001 + 12, paintDesktop},
      {"four bands of gradient", 1001, 1200, 0, paintGradient},
      {"four bands of noise", 1001, 900, 0, paintNoise},
      {"display-sized desktop", 1920, 1080, 0, paintDesktop},
      {"repeated rows in runs, across bands", 1001, 1200, 0, paintStripes},
      {"repeated rows in runs, one band", 300, 200, 4 * 300 + 4, paintStripes},
      {"repeated rows in runs, rows of 258 n + 3 bytes", 1033, 1100, 0, paintStripes},
      {"repeated rows in runs, two pixels wide", 2, 300, 0, paintStripes},
      {"small enough for one band", 37, 5, 0, paintGradient},
  };
  unsigned seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.bytesPerRow = c.bytesPerRow != 0 ? c.bytesPerRow : 4 * c.width;
    frame.pixels.assign(static_cast<std::size_t>(frame.bytesPerRow * frame.height), 0xEE);
    c.paint(frame, ++seed);
    const auto expected = testing::rgbOf(frame);
    // The same file whether the bands are made side by side or one after another.
    auto copy = frame;
    DeflatePngEncoder oneThread(DeflatePngEncoder::defaultLevel, 1);
    const auto alone = encodePng(copy, oneThread);
    const auto png = encodePng(frame, standardPngEncoder());
    EXPECT_TRUE(png == alone);
    const auto form = formOf(expected);
    EXPECT_TRUE(idatIsOneWholeZlibStream(png, form.scanlineBytes(c.width, c.height), form));
    const auto decoded = testing::decodePng(png.data(), png.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_TRUE(decoded->rgb == expected);
    const auto second = spngRgb(png);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second == expected);
  }
}

// Frames of few colours are written as palette indices: every bit depth, rows whose last byte is
// partly used, the 256 and 257 colour edge, and a sparse display of small windows with long runs
// of repeated rows across bands. The padding byte of each pixel is noise, as a server may leave
// it: only the colours count.
TEST(DeflatePngEncoder, WritesFramesOfFewColoursAsPaletteIndices) {
  struct Case {
    std::int64_t width, height, bytesPerRow;
    int colours;
  };
  const Case cases[] = {{1, 50, 4, 2},       {13, 40, 0, 2},         {7, 30, 32, 3},
                        {1001, 1200, 0, 4},  {9, 20, 0, 5},          {301, 700, 0, 16},
                        {1920, 1080, 0, 17}, {1001, 900, 4012, 256}, {1001, 900, 0, 257}};
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                 std::to_string(c.colours) + " colours");
    std::mt19937 random(++seed);
    Image frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.bytesPerRow = c.bytesPerRow != 0 ? c.bytesPerRow : 4 * c.width;
    frame.pixels.resize(static_cast<std::size_t>(frame.bytesPerRow * frame.height));
    for (auto& byte : frame.pixels) byte = static_cast<std::uint8_t>(random());
    auto paint = [&](std::int64_t x, std::int64_t y, std::uint32_t colour) {
      std::uint8_t* p = &frame.pixels[static_cast<std::size_t>(y * frame.bytesPerRow + 4 * x)];
      p[0] = static_cast<std::uint8_t>(colour);
      p[1] = static_cast<std::uint8_t>(colour >> 8);
      p[2] = static_cast<std::uint8_t>(colour >> 16);
    };
    // A background, then one small window per other colour, the last colours a pixel each so
    // that every one is there however the windows fall.
    for (std::int64_t y = 0; y < c.height; ++y) {
      for (std::int64_t x = 0; x < c.width; ++x) paint(x, y, 0x000000);
    }
    for (int k = 1; k < c.colours; ++k) {
      const std::uint32_t colour = 0x010203 * static_cast<std::uint32_t>(k) ^ 0x800000;
      auto below = [&](std::int64_t limit) { return static_cast<std::int64_t>(random() % limit); };
      const std::int64_t x0 = below(c.width), y0 = below(c.height);
      const std::int64_t x1 = std::min(c.width, x0 + 1 + below(120));
      const std::int64_t y1 = std::min(c.height, y0 + 1 + below(90));
      for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) paint(x, y, colour);
      }
      const std::int64_t at = (c.width * c.height - k) % (c.width * c.height);
      paint(at % c.width, at / c.width, colour);
    }
    const auto expected = testing::rgbOf(frame);
    const auto form = formOf(expected);
    ASSERT_EQ(form.colourType == 3, c.colours <= 256);

    auto copy = frame;
    DeflatePngEncoder oneThread(DeflatePngEncoder::defaultLevel, 1);
    const auto alone = encodePng(copy, oneThread);
    const auto png = encodePng(frame, standardPngEncoder());
    EXPECT_TRUE(png == alone);
    EXPECT_TRUE(hasForm(png, form));
    EXPECT_TRUE(idatIsOneWholeZlibStream(png, form.scanlineBytes(c.width, c.height), form));
    const auto decoded = testing::decodePng(png.data(), png.size());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->rgb == expected);
    const auto second = spngRgb(png);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second == expected);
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
