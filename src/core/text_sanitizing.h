// Cleaning of text the helper reports about other applications (window titles).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Replaces each control scalar (below U+0020, and U+007F to U+009F) by one space and keeps the
// longest prefix, by whole scalars, that fits in maxLen UTF-16 code units. No trimming, no
// collapsing, no normalisation. A malformed UTF-8 sequence counts as one U+FFFD.
std::string sanitizeText(std::string_view text, std::size_t maxLen);

}  // namespace velmora
