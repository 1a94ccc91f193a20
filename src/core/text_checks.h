// Unicode text tests and transforms shared by the operations: trimming, lengths in user-perceived
// characters, control characters, display names, case-free and canonical comparisons.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Leading and trailing Unicode white space and newlines removed (tab, U+000A-U+000D, U+0085,
// U+2028, U+2029 among them).
std::string trimmed(std::string_view text);

// Extended grapheme clusters, as a reader counts characters.
std::size_t graphemeCount(std::string_view text);

std::size_t utf16Length(std::string_view text);

// True when a scalar is below U+0020 or within U+007F-U+009F.
bool containsControlScalar(std::string_view text);

// Not blank, at most 128 UTF-16 code units, no control characters.
bool validDisplayName(std::string_view text);

// Unicode default lowercase mapping, the same whatever the user's locale.
std::string lowercased(std::string_view text);

// Equal once both are in canonical composed form.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The canonical composed form (NFC).
std::string canonicalForm(std::string_view text);

// Ordinary string order: Unicode scalar values after canonical normalisation, case-sensitive.
int compareCanonical(std::string_view a, std::string_view b);

// The user's locale order, ignoring letter case: negative, zero or positive.
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);

}  // namespace velmora
