// PNG encoders on screen content, against libpng's default encoder of the same frame.
//
// Frames: two Xvfb desktops with text windows and a sparse one of 50 small windows on the bare
// background (bench/data, grabbed with `import -window root`; the sparse one is written by
// bench_x11_capture --sample) and a photo-like frame (a smooth gradient with noise). For each: the
// candidates' time and file size beside libpng's default (RGB), then the helper's whole road from
// frame to packet line (encode, base64 straight into the line, the write) against libpng's
// default encode alone. A frame of at most 256 colours is written by the helper as palette
// indices at a level of their own, so its libdeflate rows give one file whatever the level.
//
// Usage: bench_png [repetitions]   (median of the repetitions, default 5)
#include <fcntl.h>
#include <png.h>
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/deflate_png_encoder.h"
#include "capture/png_encoding.h"
#include "core/helper_error.h"
#include "core/json_writer.h"
#include "core/packet_writer.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::Image;

Image loadDesktop(const std::string& path) {
  png_image file{};
  file.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&file, path.c_str())) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  file.format = PNG_FORMAT_BGRA;
  Image frame;
  frame.width = file.width;
  frame.height = file.height;
  frame.bytesPerRow = 4 * frame.width;
  frame.pixels.resize(PNG_IMAGE_SIZE(file));
  png_image_finish_read(&file, nullptr, frame.pixels.data(), 0, nullptr);
  return frame;
}

Image photoLike(std::int64_t width, std::int64_t height) {
  Image frame;
  frame.width = width;
  frame.height = height;
  frame.bytesPerRow = 4 * width;
  frame.pixels.resize(static_cast<std::size_t>(4 * width * height));
  std::mt19937 random(1);
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const double a = static_cast<double>(x) / width, b = static_cast<double>(y) / height;
      const int noise = static_cast<int>(random() % 17) - 8;
      auto level = [&](double v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
      };
      std::uint8_t* p = &frame.pixels[static_cast<std::size_t>(4 * (y * width + x))];
      p[0] = level(255 * a * b);
      p[1] = level(128 + 100 * std::sin(a * 7 + b * 3));
      p[2] = level(255 * (1 - a));
      p[3] = 255;
    }
  }
  return frame;
}

void appendToBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void flushNothing(png_structp) {}

// libpng; level/filters/strategy -1 keep its defaults. The frame's BGRX goes in through libpng's
// own transforms.
Bytes libpngEncode(const Image& frame, int level, int filters) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendToBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
               static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (level >= 0) png_set_compression_level(png, level);
  if (filters >= 0) png_set_filter(png, 0, filters);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (std::int64_t y = 0; y < frame.height; ++y) {
    png_write_row(png, frame.pixels.data() + y * frame.bytesPerRow);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libspng takes RGB rows only: each row is converted on the way in.
Bytes spngEncode(const Image& frame, int level, int filter) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  if (level >= 0) spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, level);
  if (filter >= 0) spng_set_option(context, SPNG_FILTER_CHOICE, filter);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(frame.width);
  header.height = static_cast<std::uint32_t>(frame.height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(context, &header);
  spng_encode_image(context, nullptr, 0, SPNG_FMT_PNG,
                    SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  Bytes row(static_cast<std::size_t>(3 * frame.width));
  for (std::int64_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = frame.pixels.data() + y * frame.bytesPerRow;
    for (std::int64_t x = 0; x < frame.width; ++x) {
      row[3 * x] = in[4 * x + 2];
      row[3 * x + 1] = in[4 * x + 1];
      row[3 * x + 2] = in[4 * x];
    }
    const int status = spng_encode_row(context, row.data(), row.size());
    if (status != 0 && status != SPNG_EOI) break;
  }
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(context, &size, &error));
  Bytes out(buffer, buffer + (buffer ? size : 0));
  std::free(buffer);
  spng_ctx_free(context);
  return out;
}

// The median time of the runs, in milliseconds. `prepare` runs untimed before each.
double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

long fileSize(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

void benchFrame(const char* name, const Image& frame, int runs, int devNull,
                long importBytes = -1) {
  std::printf("\n%s, %lldx%lld\n", name, static_cast<long long>(frame.width),
              static_cast<long long>(frame.height));
  std::printf("  %-34s %9s %7s %10s %6s\n", "encoder", "ms", "x time", "bytes", "x size");
  Bytes baseline;
  const double baselineMs = medianMs(
      runs, [] {}, [&] { baseline = libpngEncode(frame, -1, -1); });
  auto row = [&](const char* label, double ms, std::size_t bytes) {
    std::printf("  %-34s %9.1f %7.2f %10zu %6.2f\n", label, ms, ms / baselineMs, bytes,
                static_cast<double>(bytes) / static_cast<double>(baseline.size()));
  };
  row("libpng default (baseline)", baselineMs, baseline.size());
  if (importBytes > 0) {
    std::printf("  %-34s %9s %7s %10ld %6.2f\n", "import -window root (the sample)", "", "",
                importBytes,
                static_cast<double>(importBytes) / static_cast<double>(baseline.size()));
  }

  Bytes out;
  auto plain = [&](const char* label, const std::function<Bytes()>& encode) {
    const double ms = medianMs(
        runs, [] {}, [&] { out = encode(); });
    row(label, ms, out.size());
  };
  plain("libpng zlib 1, up filter", [&] { return libpngEncode(frame, 1, PNG_FILTER_UP); });
  plain("libpng zlib 3, up filter", [&] { return libpngEncode(frame, 3, PNG_FILTER_UP); });
  plain("libspng default", [&] { return spngEncode(frame, -1, -1); });
  plain("libspng zlib 1, up filter", [&] { return spngEncode(frame, 1, SPNG_FILTER_CHOICE_UP); });

  Image work;
  const auto copyFrame = [&] { work = frame; };
  {
    DeflatePngEncoder encoder(DeflatePngEncoder::defaultLevel, 1);
    const double ms =
        medianMs(runs, copyFrame, [&] { out = *encoder.encode(work, std::size_t{1} << 30); });
    row("libdeflate 4, up filter, one thread", ms, out.size());
  }
  const bool palette = out.size() > 25 && out[25] == 3;
  if (palette) {
    std::printf(
        "  (at most 256 colours: every libdeflate row below writes palette indices, "
        "unfiltered, at the palette level)\n");
  }
  for (const int level : {1, 3, 4, 5, 6, 7}) {
    DeflatePngEncoder encoder(level);
    const double ms =
        medianMs(runs, copyFrame, [&] { out = *encoder.encode(work, std::size_t{1} << 30); });
    const std::string label = "libdeflate " + std::to_string(level) + ", up filter" +
                              (level == DeflatePngEncoder::defaultLevel ? " (helper)" : "");
    row(label.c_str(), ms, out.size());
  }

  // The helper's road from a captured frame to the written packet line.
  PacketWriter writer(devNull);
  std::size_t lineBytes = 0, fileBytes = 0;
  bool overLimit = false;
  const double roadMs = medianMs(runs, copyFrame, [&] {
    std::vector<std::uint8_t> png;
    try {
      png = encodePng(work, standardPngEncoder());
    } catch (HelperError) {
      overLimit = true;  // a file above maxPngBytes: the capture fails
      return;
    }
    fileBytes = png.size();
    lineBytes = base64Length(png.size());
    nlohmann::json result = {{"png", base64Text(std::move(png))},
                             {"pixelWidth", frame.width},
                             {"pixelHeight", frame.height}};
    writer.writePacket(resultPacket("00000000-0000-0000-0000-000000000000", std::move(result)));
  });
  if (overLimit) {
    std::printf("  %-34s %9.1f %7.2f   (file over maxPngBytes: the capture fails)\n",
                "helper: encode, refused", roadMs, roadMs / baselineMs);
    return;
  }
  std::printf("  %-34s %9.1f %7.2f %10zu   (base64 characters; target x time <= 0.33)\n",
              "helper: encode + base64 + packet", roadMs, roadMs / baselineMs, lineBytes);
  if (importBytes > 0) {
    std::printf("  %-34s %9s %7s %10zu %6.2f   (%.2fx import's file)\n", "helper's file", "", "",
                fileBytes, static_cast<double>(fileBytes) / static_cast<double>(baseline.size()),
                static_cast<double>(fileBytes) / static_cast<double>(importBytes));
  }
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string data = VELMORA_BENCH_DATA_DIR;
  benchFrame("desktop with text", loadDesktop(data + "/desktop-1920x1080.png"), runs, devNull);
  benchFrame("desktop with text", loadDesktop(data + "/desktop-3840x2160.png"), runs, devNull);
  benchFrame("sparse desktop, 50 small windows", loadDesktop(data + "/sparse-1920x1080.png"), runs,
             devNull, fileSize(data + "/sparse-1920x1080.png"));
  benchFrame("photo-like", photoLike(1920, 1080), runs, devNull);
  benchFrame("photo-like", photoLike(3840, 2160), std::max(1, runs / 2), devNull);
  close(devNull);
  return 0;
}
