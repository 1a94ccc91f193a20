#include "core/text_checks.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace velmora {
namespace {

bool isTrimmable(UChar32 scalar) {
  return u_isUWhiteSpace(scalar) || (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85 ||
         scalar == 0x2028 || scalar == 0x2029;
}

// ICU's text length arguments are 32-bit; longer inputs are cut there, which only ever makes a
// length test fail safe (such a text is far beyond every limit anyway).
std::int32_t icuLength(std::string_view text) {
  return text.size() > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(text.size());
}

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), icuLength(text)));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Each thread keeps its own iterator and collator: they are not safe to share, and building
// them per call would dominate a walk over many bundles.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

icu::Collator* userCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C and POSIX locales map to en_US_POSIX, whose order puts every capital first: the
    // root order stands in for "no particular language".
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX" || *locale.getLanguage() == '\0') {
      locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    // Secondary strength: accents count, letter case does not.
    made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  return collator.get();
}

std::string composed(std::string_view text) {
  bool ascii = true;
  for (const char byte : text) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
  if (ascii) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString source = toUnicode(text);
  if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  return toUtf8(normal);
}

}  // namespace

std::string trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = icuLength(text);
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 scalar = 0;
    U8_NEXT(bytes, next, length, scalar);
    if (scalar < 0 || !isTrimmable(scalar)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 scalar = 0;
    U8_PREV(bytes, start, previous, scalar);
    if (scalar < 0 || !isTrimmable(scalar)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::size_t graphemeCount(std::string_view text) {
  // Printable ASCII is one character per byte; anything else goes through the full rules.
  bool printableAscii = true;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    printableAscii = printableAscii && value >= 0x20 && value < 0x7F;
  }
  if (printableAscii) return text.size();
  icu::BreakIterator* iterator = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), icuLength(text), &status);
  if (iterator == nullptr || U_FAILURE(status)) {
    utext_close(utext);
    return text.size();  // an upper bound, so limits still hold
  }
  iterator->setText(utext, status);
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
  } else {
    count = text.size();
  }
  // The iterator keeps a shallow clone of the text; point it elsewhere before closing ours.
  UErrorCode resetStatus = U_ZERO_ERROR;
  UText* empty = utext_openUTF8(nullptr, "", 0, &resetStatus);
  iterator->setText(empty, resetStatus);
  utext_close(empty);
  utext_close(utext);
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value & 0xC0) == 0x80) continue;  // continuation byte
    units += value >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

bool containsControlScalar(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = icuLength(text);
  for (std::int32_t i = 0; i < length;) {
    UChar32 scalar = 0;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar >= 0 && (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F))) return true;
  }
  return false;
}

bool validDisplayName(std::string_view text) {
  if (trimmed(text).empty()) return false;
  if (utf16Length(text) > 128) return false;
  return !containsControlScalar(text);
}

std::string lowercased(std::string_view text) {
  icu::UnicodeString unicode = toUnicode(text);
  unicode.toLower(icu::Locale::getRoot());
  return toUtf8(unicode);
}

std::string canonicalForm(std::string_view text) { return composed(text); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
  return a == b || composed(a) == composed(b);
}

int compareCanonical(std::string_view a, std::string_view b) {
  // UTF-8 byte order is scalar order.
  const int order = composed(a).compare(composed(b));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b) {
  icu::Collator* collator = userCollator();
  if (collator == nullptr) return compareCanonical(lowercased(a), lowercased(b));
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = collator->compareUTF8(
      icu::StringPiece(a.data(), icuLength(a)), icu::StringPiece(b.data(), icuLength(b)), status);
  if (U_FAILURE(status)) return compareCanonical(lowercased(a), lowercased(b));
  return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

}  // namespace velmora
