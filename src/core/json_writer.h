// Compact JSON text for packets: no whitespace between tokens, "/" left unescaped.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

// Appends the compact text of value to out. Returns false, leaving out in an unspecified state,
// when the value cannot be written: a non-finite number, text that is not valid UTF-8, binary
// data, or nesting deeper than any packet needs (512 levels).
bool appendCompactJson(const nlohmann::json& value, std::string& out);

}  // namespace velmora
