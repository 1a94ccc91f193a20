// Localized strings tables (InfoPlist.strings): the old "key" = "value"; text form, or a property
// list in XML or binary form, in UTF-8 or in UTF-16 with a byte-order mark.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

// The file's bytes as UTF-8: a UTF-8 or UTF-16 byte-order mark is honoured and removed, text
// without one is taken as UTF-8; malformed sequences become U+FFFD.
std::string decodeTextFile(std::string_view bytes);

// The key-to-text table, or nothing when the bytes are no table.
std::optional<InfoDictionary> parseStringsTable(std::string_view bytes);

// A property list whose root is a dictionary, XML or binary; values that are not text are empty.
std::optional<InfoDictionary> parsePropertyListDictionary(std::string_view bytes);

}  // namespace velmora::platform::linux_os
