// SHA-256 of a byte string as 64 lowercase hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string sha256Hex(std::string_view bytes);

}  // namespace velmora
