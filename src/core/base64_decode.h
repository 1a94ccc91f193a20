// Strict base64 (standard alphabet, "=" padding): no whitespace, exact length and padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Size the text decodes to, when its length and padding are well formed.
std::optional<std::size_t> base64DecodedSize(std::string_view text);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace velmora
