// Peak memory of a 4096 x 4096 capture, from the delivered frame to the written packet line.
//
// The frame is desktop-like (the 3840 x 2160 sample tiled out to 4096 x 4096). The figure is the
// process's high-water mark above what it held before the frame arrived, beside the least any
// road can hold: the frame, then the PNG file and the line holding its base64 text.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "capture/png_encoding.h"
#include "core/json_writer.h"
#include "core/packet_writer.h"

namespace {

// A field of /proc/self/status, in KiB.
long statusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

std::vector<std::uint8_t> loadBgra(const std::string& path, std::uint32_t& width,
                                   std::uint32_t& height) {
  png_image file{};
  file.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&file, path.c_str())) std::exit(1);
  file.format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(file));
  png_image_finish_read(&file, nullptr, pixels.data(), 0, nullptr);
  width = file.width;
  height = file.height;
  return pixels;
}

}  // namespace

int main() {
  using namespace velmora;
  std::uint32_t sampleWidth = 0, sampleHeight = 0;
  auto sample = loadBgra(std::string(VELMORA_BENCH_DATA_DIR) + "/desktop-3840x2160.png",
                         sampleWidth, sampleHeight);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  PacketWriter writer(devNull);

  // What the backend's frame replaces: built, then the high-water mark reset to the current
  // use, so only the road from here on counts on top of the frame.
  const long beforeFrameKib = statusKib("VmRSS");
  auto frame = std::make_shared<platform::Image>();
  frame->width = 4096;
  frame->height = 4096;
  frame->bytesPerRow = 4 * 4096;
  frame->pixels.resize(std::size_t{4} * 4096 * 4096);
  for (std::uint32_t y = 0; y < 4096; ++y) {
    for (std::uint32_t x = 0; x < 4096; ++x) {
      const std::uint8_t* from = &sample[4 * ((y % sampleHeight) * sampleWidth + x % sampleWidth)];
      std::copy(from, from + 4, &frame->pixels[4 * (std::size_t{y} * 4096 + x)]);
    }
  }
  sample = {};
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to VmRSS

  auto png = encodePng(*frame, standardPngEncoder());
  frame->pixels = {};
  frame.reset();
  const std::size_t pngBytes = png.size();
  nlohmann::json result = {
      {"png", base64Text(std::move(png))},
      {"pixelWidth", 4096},
      {"pixelHeight", 4096},
      {"bounds", {{"left", 0}, {"top", 0}, {"width", 4096}, {"height", 4096}}}};
  writer.writePacket(resultPacket("00000000-0000-0000-0000-000000000000", std::move(result)));

  const long peakKib = statusKib("VmHWM");
  const double frameMib = 4.0 * 4096 * 4096 / 1048576.0;
  const double pngMib = static_cast<double>(pngBytes) / 1048576.0;
  const double lineMib = static_cast<double>(base64Length(pngBytes)) / 1048576.0;
  const double peakMib = static_cast<double>(peakKib - beforeFrameKib) / 1024.0;
  // The encoder's output buffer is sized for the largest file allowed; only its written pages
  // count in the high-water mark.
  std::printf("4096x4096 desktop-like capture: PNG %.2f MiB, line %.2f MiB\n", pngMib, lineMib);
  std::printf("peak above the process before the frame: %.1f MiB\n", peakMib);
  std::printf("least possible (frame + PNG, or PNG + line): %.1f MiB; ratio %.2f\n",
              std::max(frameMib + pngMib, pngMib + lineMib),
              peakMib / std::max(frameMib + pngMib, pngMib + lineMib));
  std::printf("largest allowed PNG (8 MiB): frame + file = %.1f MiB, file + line = %.1f MiB\n",
              frameMib + 8.0, 8.0 + 8.0 * 4 / 3);
  close(devNull);
  return 0;
}
