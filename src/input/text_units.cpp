#include "input/text_units.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace velmora {

std::u16string utf16Units(std::string_view utf8) {
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

bool containsControlUnit(std::u16string_view units) {
  for (const char16_t unit : units) {
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return true;
  }
  return false;
}

std::optional<std::vector<std::size_t>> graphemeClusterEnds(std::u16string_view units) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return std::nullopt;
  // A read-only alias: the iterator reads the caller's units without a copy.
  const icu::UnicodeString text(false, units.data(), static_cast<std::int32_t>(units.size()));
  breaks->setText(text);
  std::vector<std::size_t> ends;
  for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
    ends.push_back(static_cast<std::size_t>(end));
  }
  return ends;
}

}  // namespace velmora
