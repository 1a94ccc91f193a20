// The block written for runs of repeated rows, read back by zlib.
#include "capture/repeated_rows_block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Inflates a raw deflate stream; empty unless it ends exactly at its last byte.
std::optional<Bytes> inflateWhole(const Bytes& stream, std::size_t expectedBytes) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out(expectedBytes + 16);
  z.next_in = const_cast<std::uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

TEST(RepeatedRowsBlock, InflatesToTheRowsWhetherFinalOrFollowed) {
  // Row lengths around one match of 258 and its multiples, so the rest after the full matches
  // is none, under 3 (coded as zeros) and a short match; the widths of real rows (3 per pixel).
  const std::size_t rowBytes[] = {1, 2, 3, 4, 258, 259, 260, 261, 517, 3 * 1033, 3 * 1920};
  const std::size_t rowCounts[] = {1, 2, 17};
  for (const auto bytes : rowBytes) {
    for (const auto rows : rowCounts) {
      for (const bool final : {true, false}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(rows) + " rows" +
                     (final ? ", final" : ", followed"));
        Bytes expected;
        for (std::size_t r = 0; r < rows; ++r) {
          expected.push_back(2);
          expected.insert(expected.end(), bytes, 0);
        }
        auto stream = repeatedRowsBlock(bytes, rows, final);
        Bytes followedBy;
        if (!final) {
          // Ends on a byte boundary: a stored final block with three more bytes may follow.
          for (const std::uint8_t byte : {0x01, 0x03, 0x00, 0xFC, 0xFF, 7, 8, 9}) {
            stream.push_back(byte);
          }
          followedBy = {7, 8, 9};
        }
        expected.insert(expected.end(), followedBy.begin(), followedBy.end());
        const auto inflated = inflateWhole(stream, expected.size());
        ASSERT_TRUE(inflated);
        EXPECT_TRUE(*inflated == expected);
      }
    }
  }
}

}  // namespace
}  // namespace velmora
