// Tool arguments checked against the tools' input schemas, with the problem as a sentence.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::ctl {

// The first way value fails the schema (the subset our schemas use: type, properties, required,
// additionalProperties, enum, minimum, maximum, multipleOf, minLength, maxLength, items,
// minItems, maxItems), as a sentence
// naming the argument; empty when it fits.
std::string schemaProblem(const nlohmann::json& schema, const nlohmann::json& value,
                          const std::string& path = "");

// Characters (code points) of UTF-8 text, as maxLength counts them.
std::size_t codePoints(const std::string& text);

}  // namespace velmora::ctl
