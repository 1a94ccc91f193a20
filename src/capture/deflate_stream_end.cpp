#include "capture/deflate_stream_end.h"

#include <array>
#include <bit>
#include <cstring>

namespace velmora {
namespace {

constexpr int maxCodeBits = 15;
// Codes up to this long are looked up in one step; longer ones (rare symbols, so rarely met) are
// decoded a bit at a time.
constexpr int tableBits = 10;

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next 57 bits or more, lowest first; zeros past the end of the data.
  std::uint64_t peek() const {
    const std::size_t byte = position_ >> 3;
    std::uint64_t word = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&word, data_ + byte, 8);
    } else if (byte < size_) {
      std::memcpy(&word, data_ + byte, size_ - byte);
    }
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word >> (position_ & 7);
  }
  // n at most 32.
  std::uint32_t take(int n) {
    const auto value = static_cast<std::uint32_t>(peek() & ((std::uint64_t{1} << n) - 1));
    position_ += static_cast<std::size_t>(n);
    return value;
  }
  void skip(std::size_t n) { position_ += n; }
  void alignToByte() { position_ = (position_ + 7) & ~std::size_t{7}; }
  std::size_t position() const { return position_; }
  // Past the data: what was read there were made-up zeros.
  bool overrun() const { return position_ > size_ * 8; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

class HuffmanCode {
 public:
  // False when the lengths ask for more codes than fit. An incomplete set is taken: a code that
  // lands in its gap fails when it is decoded.
  bool build(const std::uint8_t* lengths, int count) {
    counts_.fill(0);
    for (int s = 0; s < count; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    int left = 1;
    for (int length = 1; length <= maxCodeBits; ++length) {
      left = 2 * left - counts_[length];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, maxCodeBits + 2> offsets{};
    std::array<std::uint32_t, maxCodeBits + 1> nextCode{};
    std::uint32_t code = 0;
    for (int length = 1; length <= maxCodeBits; ++length) {
      offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + counts_[length]);
      code = (code + counts_[length - 1]) << 1;
      nextCode[length] = code;
    }
    table_.fill(0);
    for (int s = 0; s < count; ++s) {
      const int length = lengths[s];
      if (length == 0) continue;
      symbols_[offsets[length]++] = static_cast<std::uint16_t>(s);
      const std::uint32_t canonical = nextCode[length]++;
      if (length > tableBits) continue;
      // Deflate sends a code's most significant bit first into the low bits.
      std::uint32_t reversed = 0;
      for (int bit = 0; bit < length; ++bit)
        reversed |= ((canonical >> bit) & 1) << (length - 1 - bit);
      const auto entry = static_cast<std::uint16_t>((s << 4) | length);
      for (std::uint32_t at = reversed; at < table_.size(); at += 1U << length) table_[at] = entry;
    }
    return true;
  }

  // The next symbol, or -1 where no code matches.
  int decode(BitReader& in) const {
    const std::uint64_t bits = in.peek();
    const std::uint16_t entry = table_[bits & (table_.size() - 1)];
    if ((entry & 15) != 0) {
      in.skip(entry & 15);
      return entry >> 4;
    }
    // Canonical decoding: codes of one length are consecutive, from `first` on.
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= maxCodeBits; ++length) {
      code |= static_cast<int>((bits >> (length - 1)) & 1);
      const int count = counts_[length];
      if (code - first < count) {
        in.skip(static_cast<std::size_t>(length));
        return symbols_[static_cast<std::size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<std::uint16_t, 1 << tableBits> table_{};  // symbol << 4 | length; 0: longer code
  std::array<std::uint16_t, maxCodeBits + 1> counts_{};
  std::array<std::uint16_t, 288> symbols_{};  // in code order
};

constexpr std::array<std::uint8_t, 29> lengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> distanceExtraBits = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                            4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                            9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct FixedCodes {
  HuffmanCode literals, distances;
  FixedCodes() {
    std::array<std::uint8_t, 288> lengths{};
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    literals.build(lengths.data(), 288);
    lengths.fill(5);
    distances.build(lengths.data(), 32);
  }
};

bool readDynamicCodes(BitReader& in, HuffmanCode& literals, HuffmanCode& distances) {
  static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  const int literalCount = static_cast<int>(in.take(5)) + 257;
  const int distanceCount = static_cast<int>(in.take(5)) + 1;
  const int lengthCodeCount = static_cast<int>(in.take(4)) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  std::array<std::uint8_t, 19> lengthCodeLengths{};
  for (int i = 0; i < lengthCodeCount; ++i) {
    lengthCodeLengths[order[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(in.take(3));
  }
  HuffmanCode lengthCode;
  if (!lengthCode.build(lengthCodeLengths.data(), 19)) return false;

  const int total = literalCount + distanceCount;
  std::array<std::uint8_t, 286 + 30> lengths{};
  int n = 0;
  while (n < total) {
    const int symbol = lengthCode.decode(in);
    if (symbol < 0 || in.overrun()) return false;
    if (symbol < 16) {
      lengths[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (symbol == 16) {
      if (n == 0) return false;
      value = lengths[static_cast<std::size_t>(n - 1)];
      repeat = 3 + static_cast<int>(in.take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in.take(3));
    } else {
      repeat = 11 + static_cast<int>(in.take(7));
    }
    if (n + repeat > total) return false;
    while (repeat-- > 0) lengths[static_cast<std::size_t>(n++)] = value;
  }
  if (lengths[256] == 0) return false;  // a block must be able to end
  return literals.build(lengths.data(), literalCount) &&
         distances.build(lengths.data() + literalCount, distanceCount);
}

// Reads symbols up to and including the end-of-block code.
bool skipSymbols(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances) {
  for (;;) {
    const int symbol = literals.decode(in);
    if (symbol < 0 || in.overrun()) return false;
    if (symbol < 256) continue;
    if (symbol == 256) return true;
    const auto length = static_cast<std::size_t>(symbol - 257);
    if (length >= lengthExtraBits.size()) return false;
    in.skip(lengthExtraBits[length]);
    const int distance = distances.decode(in);
    if (distance < 0 || distance >= static_cast<int>(distanceExtraBits.size())) return false;
    in.skip(distanceExtraBits[static_cast<std::size_t>(distance)]);
  }
}

}  // namespace

std::optional<DeflateStreamEnd> findDeflateStreamEnd(const std::uint8_t* data, std::size_t size) {
  static const FixedCodes fixed;
  BitReader in(data, size);
  HuffmanCode literals, distances;
  for (;;) {
    const std::size_t header = in.position();
    const std::uint32_t bits = in.take(3);
    const bool final = (bits & 1) != 0;
    switch (bits >> 1) {
      case 0: {
        in.alignToByte();
        const std::uint32_t length = in.take(16);
        if ((in.take(16) ^ 0xFFFFU) != length) return std::nullopt;
        in.skip(std::size_t{length} * 8);
        break;
      }
      case 1:
        if (!skipSymbols(in, fixed.literals, fixed.distances)) return std::nullopt;
        break;
      case 2:
        if (!readDynamicCodes(in, literals, distances) || !skipSymbols(in, literals, distances)) {
          return std::nullopt;
        }
        break;
      default:
        return std::nullopt;
    }
    if (in.overrun()) return std::nullopt;
    if (final) return DeflateStreamEnd{header, in.position()};
  }
}

}  // namespace velmora
