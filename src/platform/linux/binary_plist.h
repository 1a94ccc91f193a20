// The top-level dictionary of a binary property list ("bplist00"), its text values read and
// every other value marked as present but not text. Nested values are never decoded.
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

// Empty when the bytes are no binary property list with a dictionary of text keys at its top.
std::optional<InfoDictionary> parseBinaryPlistDictionary(std::string_view bytes);

}  // namespace velmora::platform::linux_os
