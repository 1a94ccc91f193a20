// Number text: how display and window numbers travel as strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// One optional "+" or "-", then one or more ASCII digits, of a value that fits an unsigned 32-bit
// integer; "-" only before a zero value ("-0"). Nothing else: no spaces, no hexadecimal.
std::optional<std::uint32_t> parseNumberText(std::string_view text);

}  // namespace velmora
