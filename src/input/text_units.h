// Typed text as the posting needs it: UTF-16 code units, cut into user-perceived characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The text's UTF-16 code units; ill-formed UTF-8 becomes U+FFFD.
std::u16string utf16Units(std::string_view utf8);

// True when a unit is a control character: below U+0020 or from U+007F to U+009F. All of them
// lie in the Basic Multilingual Plane outside the surrogates, so a unit test is a scalar test.
bool containsControlUnit(std::u16string_view units);

// The end offsets of the text's extended grapheme clusters, in order; empty optional when the
// segmentation cannot be had.
std::optional<std::vector<std::size_t>> graphemeClusterEnds(std::u16string_view units);

}  // namespace velmora
