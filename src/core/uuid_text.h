// The textual form of a UUID: 32 hexadecimal digits of either case, grouped 8-4-4-4-12.
#pragma once

#include <string_view>

namespace velmora {

bool isUuidText(std::string_view text);

}  // namespace velmora
