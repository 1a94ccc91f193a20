// Case-insensitive containment under the user's locale, as window titles are composed with.
#pragma once

#include <string_view>

namespace velmora {

// True when needle occurs in text, ignoring case differences (but not accents), by the collation
// rules of the user's locale, or of the root locale when the user's cannot be had. An empty
// needle is contained nowhere. Both texts are UTF-8.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view needle);

}  // namespace velmora
