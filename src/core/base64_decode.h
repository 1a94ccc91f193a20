// Strict base64 (standard alphabet, "=" padding): no whitespace, exact length and padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

std::optional<std::string> base64Decode(std::string_view text);

}  // namespace velmora
