// A PNG writer of its own: scanlines filtered in place in the frame, compressed in row bands side
// by side, the bands' streams joined into one zlib stream.
//
// Chosen by measurement (bench/png_bench.cpp, bench/x11_helper_io_bench.cpp). libdeflate is the
// fastest compressor here for a given size, and level 4 the fastest level whose files stay within
// 1.25 times the size of libpng's default output (and of `import -window root`); on Up-filtered
// screens levels 1 to 6 take about the same time, since most of libdeflate's work is per input
// byte. One libdeflate call for the whole frame was three quarters of a capture's time, so:
// - The frame is cut into up to four bands of rows, each filtered and compressed on a thread of
//   its own into a complete raw deflate stream. libdeflate has no flush, so joining them needs
//   each band's last block marked as not final and a byte boundary after it; deflate keeps both
//   in the bits, so a walk over the band's blocks (deflate_stream_end.h, under 1 ms for a whole
//   1920 x 1080 frame) finds them, and an empty stored block follows, as zlib's sync flush writes.
//   The Adler-32 is combined from the bands'. Bands share no history: about 1% of the size.
// - Runs of rows that repeat the row above (a third of the rows of a typical desktop: background
//   between and below windows) are a filter byte and zeros after the Up filter. libdeflate spends
//   as long on those bytes as on any others; repeated_rows_block.h writes them as blocks of their
//   own at no cost per byte, and the files come out slightly smaller. Bands are cut so each has
//   about the same number of the other rows.
// On the 1920 x 1080 desktop sample this takes 10.6 ms on four threads against 33.4 ms on one,
// same file (103508 B, 1.18 times libpng's default); through the helper on a real desktop a whole
// capture went from 28-35 ms to 14-15 ms.
// - A frame of at most 256 colours (frame_palette.h) is written as palette indices, unfiltered,
//   each band one libdeflate stream: on sparse screens the file is a third of the RGB one or
//   less, as `import -window root` writes it. Its rows are a third or less of RGB's bytes, so a
//   higher level costs no more time than RGB's default one; the lower levels leave files 1.3 to
//   1.8 times larger on such screens.
#pragma once

#include <cstddef>

#include "capture/png_encoder.h"

namespace velmora {

// Writes 8-bit RGB (colour type 2) with the Up filter on every row, or for a frame of at most 256
// colours palette indices of 1, 2, 4 or 8 bits (colour type 3) with no filter; no interlace, no
// ancillary chunks: signature, IHDR, PLTE for a palette, one IDAT, IEND. The threads are started
// for one frame and joined before encode returns; the frame's memory is released once its bands
// are compressed.
class DeflatePngEncoder final : public PngEncoder {
 public:
  // level: libdeflate's compression level, 1 to 12; threads: at most this many, the calling
  // thread included (1: the same file, made on the calling thread alone).
  explicit DeflatePngEncoder(int level = defaultLevel, std::size_t threads = maxThreads)
      : level_(level), threads_(threads) {}

  std::optional<std::vector<std::uint8_t>> encode(platform::Image& frame,
                                                  std::size_t maxBytes) override;

  static constexpr int defaultLevel = 4;
  // The level for palette indices of this many bits, whatever the RGB level. One-bit rows are
  // so few bytes that even level 9 takes about 2 ms for a whole display.
  static constexpr int paletteLevel(int bitDepth) { return bitDepth == 1 ? 9 : 6; }
  // A band is at least this many bytes of scanlines, so a small frame is one band on the calling
  // thread, and no band's fresh start costs much of its size.
  static constexpr std::size_t minBandBytes = 256 * 1024;
  static constexpr std::size_t maxBands = 4;
  // Runs of at least this many rows the same as the row above are written as blocks of their own
  // (repeated_rows_block.h); shorter ones are left in libdeflate's stream.
  static constexpr std::size_t minRepeatRows = 16;
  // The calling thread included; fewer on a machine with fewer cores.
  static constexpr std::size_t maxThreads = 4;

 private:
  int level_;
  std::size_t threads_;
};

}  // namespace velmora
