#include "capture/repeated_rows_block.h"

#include <array>

namespace velmora {
namespace {

constexpr std::uint32_t upFilter = 2;
constexpr std::uint32_t endOfBlock = 256;
constexpr std::uint32_t longestMatch = 285;  // length 258, no extra bits
constexpr std::size_t literalCodes = 286;    // 0 to 285

// The length symbols 257 to 284: the shortest length of each and its extra bits.
constexpr std::array<std::uint16_t, 28> lengthBase = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                                      15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                                      67, 83, 99, 115, 131, 163, 195, 227};
constexpr std::array<std::uint8_t, 28> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // Lowest bit first, as deflate packs header fields and extra bits; n at most 32.
  void put(std::uint32_t bits, int n) {
    pending_ |= std::uint64_t{bits} << count_;
    count_ += n;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(pending_));
      pending_ >>= 8;
      count_ -= 8;
    }
  }
  // Huffman codes go most significant bit first.
  void putCode(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < length; ++bit) reversed |= ((code >> bit) & 1) << (length - 1 - bit);
    put(reversed, length);
  }
  void alignToByte() {
    if (count_ > 0) put(0, 8 - count_);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t pending_ = 0;
  int count_ = 0;
};

// Canonical Huffman codes of the given lengths (deflate's rule: shorter codes first, then by
// symbol).
template <std::size_t N>
std::array<std::uint32_t, N> canonicalCodes(const std::array<std::uint8_t, N>& lengths) {
  std::array<std::uint32_t, 16> counts{};
  for (const auto length : lengths) ++counts[length];
  counts[0] = 0;
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (std::size_t length = 1; length < 16; ++length) {
    code = (code + counts[length - 1]) << 1;
    next[length] = code;
  }
  std::array<std::uint32_t, N> codes{};
  for (std::size_t s = 0; s < N; ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

}  // namespace

std::vector<std::uint8_t> repeatedRowsBlock(std::size_t rowBytes, std::size_t rows, bool final) {
  // Each row: the filter byte, one zero, then the other zeros as matches one byte back: as many
  // of 258 as fit, then one of the rest, or the rest as zeros where it is under 3.
  const std::size_t fullMatches = (rowBytes - 1) / 258;
  const std::size_t rest = (rowBytes - 1) % 258;
  std::size_t restSymbol = 0;
  if (rest >= 3) {
    while (restSymbol + 1 < lengthBase.size() && lengthBase[restSymbol + 1] <= rest) ++restSymbol;
  }

  // Complete codes (zlib refuses incomplete ones but for distances): the longest match 1 bit,
  // the rest 2 or 3; the one distance code (1 byte back) 1 bit.
  std::array<std::uint8_t, literalCodes> literalLengths{};
  literalLengths[longestMatch] = 1;
  literalLengths[upFilter] = 3;
  literalLengths[endOfBlock] = 3;
  if (rest >= 3) {
    literalLengths[0] = 3;
    literalLengths[257 + restSymbol] = 3;
  } else {
    literalLengths[0] = 2;
  }
  const auto literalCode = canonicalCodes(literalLengths);

  // The code lengths, themselves coded: zeros in runs (17: 3 to 10, 18: 11 to 138) and the
  // lengths 0 to 3 as they are.
  std::array<std::uint8_t, literalCodes + 1> allLengths{};
  for (std::size_t s = 0; s < literalCodes; ++s) allLengths[s] = literalLengths[s];
  allLengths[literalCodes] = 1;  // the distance code
  std::array<std::uint8_t, 19> lengthCodeLengths{};
  lengthCodeLengths[0] = 2;
  lengthCodeLengths[18] = 2;
  lengthCodeLengths[1] = 3;
  lengthCodeLengths[2] = 3;
  lengthCodeLengths[3] = 3;
  lengthCodeLengths[17] = 3;
  const auto lengthCode = canonicalCodes(lengthCodeLengths);
  static constexpr std::array<std::uint8_t, 19> lengthCodeOrder = {
      16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  constexpr int lengthCodesSent = 18;  // up to the entry for length 1

  std::vector<std::uint8_t> out;
  out.reserve(64 + rows * (fullMatches * 2 + 16) / 8);
  BitWriter bits(out);
  bits.put(final ? 1 : 0, 1);
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(static_cast<std::uint32_t>(literalCodes - 257), 5);
  bits.put(0, 5);  // one distance code
  bits.put(lengthCodesSent - 4, 4);
  for (int i = 0; i < lengthCodesSent; ++i) bits.put(lengthCodeLengths[lengthCodeOrder[i]], 3);
  auto putLength = [&](std::uint32_t symbol) {
    bits.putCode(lengthCode[symbol], lengthCodeLengths[symbol]);
  };
  for (std::size_t s = 0; s < allLengths.size();) {
    if (allLengths[s] != 0) {
      putLength(allLengths[s++]);
      continue;
    }
    std::size_t run = 0;
    while (s + run < allLengths.size() && allLengths[s + run] == 0) ++run;
    run = std::min<std::size_t>(run, 138);
    if (run >= 11) {
      putLength(18);
      bits.put(static_cast<std::uint32_t>(run - 11), 7);
    } else if (run >= 3) {
      putLength(17);
      bits.put(static_cast<std::uint32_t>(run - 3), 3);
    } else {
      for (std::size_t i = 0; i < run; ++i) putLength(0);
    }
    s += run;
  }

  auto putLiteral = [&](std::uint32_t symbol) {
    bits.putCode(literalCode[symbol], literalLengths[symbol]);
  };
  const auto oneByteBack = [&] { bits.putCode(0, 1); };
  for (std::size_t row = 0; row < rows; ++row) {
    putLiteral(upFilter);
    putLiteral(0);
    for (std::size_t m = 0; m < fullMatches; ++m) {
      putLiteral(longestMatch);
      oneByteBack();
    }
    if (rest >= 3) {
      putLiteral(static_cast<std::uint32_t>(257 + restSymbol));
      bits.put(static_cast<std::uint32_t>(rest - lengthBase[restSymbol]), lengthExtra[restSymbol]);
      oneByteBack();
    } else {
      for (std::size_t i = 0; i < rest; ++i) putLiteral(0);
    }
  }
  putLiteral(endOfBlock);
  if (!final) {
    bits.put(0, 3);  // an empty stored block, not final
    bits.alignToByte();
    for (const std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) out.push_back(byte);
  }
  bits.alignToByte();
  return out;
}

}  // namespace velmora
