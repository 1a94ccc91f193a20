#include "core/text_sanitizing.h"

#include "platform/utf8.h"

namespace velmora {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The first scalar's value; only called on a well-formed sequence.
char32_t leadingScalar(std::string_view sequence) {
  const auto first = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return first;
  char32_t scalar = first & (0x7F >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    scalar = (scalar << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return scalar;
}

}  // namespace

std::string sanitizeText(std::string_view text, std::size_t maxLen) {
  std::string result;
  std::size_t units = 0;  // UTF-16 length of result
  while (!text.empty()) {
    std::size_t length = platform::utf8SequenceLength(text);
    std::string_view piece;
    std::size_t pieceUnits = 1;
    if (length == 0) {
      length = 1;
      piece = replacementCharacter;
    } else {
      const char32_t scalar = leadingScalar(text.substr(0, length));
      if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) {
        piece = " ";
      } else {
        piece = text.substr(0, length);
        pieceUnits = scalar >= 0x10000 ? 2 : 1;
      }
    }
    if (units + pieceUnits > maxLen) break;
    result += piece;
    units += pieceUnits;
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace velmora
