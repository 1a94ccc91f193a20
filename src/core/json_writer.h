// Compact JSON text for packets: no whitespace between tokens, "/" left unescaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora {

// Appends the compact text of value to out. Returns false, leaving out in an unspecified state,
// when the value cannot be written: a non-finite number, text that is not valid UTF-8, binary
// data other than base64 text (below), or nesting deeper than any packet needs (512 levels).
bool appendCompactJson(const nlohmann::json& value, std::string& out);

// Bytes that are written as a JSON string of their standard base64 (padded, no line breaks).
// The bytes are moved into the value, and their text goes straight into the packet line, so a
// large image is never held as base64 text of its own. Base64 needs no escaping, so it is
// written without a scan.
inline constexpr std::uint64_t base64TextSubtype = 0x62;
nlohmann::json base64Text(std::vector<std::uint8_t>&& bytes);

// Length of the base64 text of byteCount bytes, padding included.
constexpr std::size_t base64Length(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }

// Appends the standard base64 of the bytes to out.
void appendBase64(const std::uint8_t* bytes, std::size_t count, std::string& out);

}  // namespace velmora
