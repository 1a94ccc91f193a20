#include "core/base64_decode.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto decodeTable = makeTable();

std::size_t paddingOf(std::string_view text) {
  if (text.ends_with("==")) return 2;
  if (text.ends_with("=")) return 1;
  return 0;
}

}  // namespace

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = paddingOf(text);
  const std::size_t dataChars = text.size() - padding;
  // Four characters make three bytes; written into place rather than appended one at a time.
  std::string out(dataChars / 4 * 3 + (dataChars % 4 == 0 ? 0 : dataChars % 4 - 1), '\0');
  char* write = out.data();
  std::size_t i = 0;
  for (; i + 4 <= dataChars; i += 4) {
    const int a = decodeTable[static_cast<unsigned char>(text[i])];
    const int b = decodeTable[static_cast<unsigned char>(text[i + 1])];
    const int c = decodeTable[static_cast<unsigned char>(text[i + 2])];
    const int d = decodeTable[static_cast<unsigned char>(text[i + 3])];
    // outside the alphabet, "=" inside the text included
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t group = static_cast<std::uint32_t>(a) << 18 |
                                static_cast<std::uint32_t>(b) << 12 |
                                static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
    *write++ = static_cast<char>(group >> 16);
    *write++ = static_cast<char>(group >> 8 & 0xFF);
    *write++ = static_cast<char>(group & 0xFF);
  }
  // The last group before the padding: two or three characters.
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (; i < dataChars; ++i) {
    const std::int8_t sextet = decodeTable[static_cast<unsigned char>(text[i])];
    if (sextet < 0) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(sextet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *write++ = static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace velmora
