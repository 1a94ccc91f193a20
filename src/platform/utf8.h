// UTF-8 well-formedness, shared by the packet writer and by backends that repair what the system
// hands them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform {

// Length of the well-formed sequence at the start of text (1 to 4), or 0 when it is malformed.
std::size_t utf8SequenceLength(std::string_view text);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of one Unicode scalar; a surrogate or a value past U+10FFFF becomes
// U+FFFD.
void appendUtf8(std::string& out, std::uint32_t scalar);

// The text with every malformed sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

}  // namespace velmora::platform
