// Strict readers of one member of an argument object. None supplies a default and none converts
// between JSON types; a missing or unfitting member is an invalid request.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora {

std::string stringField(const nlohmann::json& object, std::string_view key);
// A whole number in the signed 32-bit range.
std::int64_t intField(const nlohmann::json& object, std::string_view key);
double doubleField(const nlohmann::json& object, std::string_view key);
bool boolField(const nlohmann::json& object, std::string_view key);

// Round to nearest, halves away from zero.
double roundHalfAwayFromZero(double value);

}  // namespace velmora
