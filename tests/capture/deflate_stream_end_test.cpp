// The walk that finds where a deflate stream's final block starts and ends, checked against
// zlib's own account of the block boundaries of streams it wrote.
#include "capture/deflate_stream_end.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Written {
  Bytes stream;
  std::size_t finalBlockBit = 0;
  std::size_t endBit = 0;
};

// A raw deflate stream of the input; flushEvery > 0 syncs that often, so the stream has blocks
// of several kinds and the final one may be empty.
Bytes deflateRaw(const Bytes& input, int level, int strategy, std::size_t flushEvery) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, input.size()) + 64 + input.size() / 8);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t piece =
        flushEvery > 0 ? std::min(flushEvery, input.size() - at) : input.size() - at;
    z.next_in = const_cast<Bytes::value_type*>(input.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    EXPECT_EQ(deflate(&z, flushEvery > 0 ? Z_SYNC_FLUSH : Z_NO_FLUSH), Z_OK);
    at += piece;
  }
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Where zlib's inflate, stopping after every block, says the final block starts and ends: it
// reports the unused bits of the last byte it took, and whether the block that just ended was the
// final one.
Written boundariesOf(Bytes stream) {
  Written written;
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes sink(1 << 16);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t lastBoundary = 0;
  for (;;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    const int status = inflate(&z, Z_BLOCK);
    EXPECT_TRUE(status == Z_OK || status == Z_BUF_ERROR) << status;
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if ((z.data_type & 128) == 0) continue;  // stopped for want of room, inside a block
    const std::size_t bit = z.total_in * 8 - static_cast<std::size_t>(z.data_type & 7);
    if ((z.data_type & 64) != 0) {
      written.finalBlockBit = lastBoundary;
      written.endBit = bit;
      break;
    }
    lastBoundary = bit;
  }
  inflateEnd(&z);
  written.stream = std::move(stream);
  return written;
}

Bytes textLike(std::size_t size, unsigned seed) {
  static const std::string words[] = {"window ", "capture ", "pixel ", "row ", "band ", "\n"};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < size) {
    const auto& word = words[random() % 6];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(size);
  return out;
}

Bytes noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

TEST(DeflateStreamEnd, FindsTheFinalBlockAndTheEndZlibReports) {
  struct Case {
    const char* name;
    Bytes input;
    int level, strategy;
    std::size_t flushEvery;
  };
  const Case cases[] = {
      {"stored blocks", noise(200000, 1), 0, Z_DEFAULT_STRATEGY, 0},
      {"one fixed block", textLike(300, 2), 6, Z_FIXED, 0},
      {"fixed blocks, empty final one", textLike(5000, 3), 6, Z_FIXED, 1000},
      {"dynamic blocks", textLike(400000, 4), 6, Z_DEFAULT_STRATEGY, 0},
      {"dynamic blocks, synced", textLike(100000, 5), 9, Z_DEFAULT_STRATEGY, 7001},
      {"long runs", Bytes(300000, 0), 1, Z_DEFAULT_STRATEGY, 0},
      {"runs of one distance", textLike(50000, 6), 6, Z_RLE, 0},
      {"incompressible, compressed", noise(70000, 7), 6, Z_DEFAULT_STRATEGY, 0},
      {"empty", Bytes{}, 6, Z_DEFAULT_STRATEGY, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = boundariesOf(deflateRaw(c.input, c.level, c.strategy, c.flushEvery));
    const auto found = findDeflateStreamEnd(expected.stream.data(), expected.stream.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->finalBlockBit, expected.finalBlockBit);
    EXPECT_EQ(found->endBit, expected.endBit);
  }
}

TEST(DeflateStreamEnd, RefusesWhatIsNotAWholeStream) {
  const auto stream = deflateRaw(textLike(20000, 8), 6, Z_DEFAULT_STRATEGY, 0);
  // Every cut short of the end leaves the final block unfinished.
  for (std::size_t size = 0; size < stream.size(); ++size) {
    ASSERT_FALSE(findDeflateStreamEnd(stream.data(), size)) << size;
  }
  const std::pair<const char*, Bytes> malformed[] = {
      {"reserved block type", {0x07}},
      {"stored length without its complement", {0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5}},
      {"stored block longer than the data", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2}},
      {"too many length codes", {0xFD, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [name, bytes] : malformed) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(findDeflateStreamEnd(bytes.data(), bytes.size()));
  }
}

TEST(DeflateStreamEnd, NeverReadsPastArbitraryData) {
  std::mt19937 random(9);
  for (int i = 0; i < 3000; ++i) {
    const auto bytes = noise(1 + random() % 300, static_cast<unsigned>(i));
    const auto found = findDeflateStreamEnd(bytes.data(), bytes.size());
    if (found) {
      EXPECT_LE(found->endBit, bytes.size() * 8);
      EXPECT_LT(found->finalBlockBit, found->endBit);
    }
  }
}

}  // namespace
}  // namespace velmora
