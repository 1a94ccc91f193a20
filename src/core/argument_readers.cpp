#include "core/argument_readers.h"

#include <cmath>

#include "core/helper_error.h"

namespace velmora {
namespace {

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) throw HelperError::invalidRequest;
  auto it = object.find(key);
  if (it == object.end()) throw HelperError::invalidRequest;
  return *it;
}

// Numbers only; nlohmann keeps booleans apart from numbers already.
double numberMember(const nlohmann::json& object, std::string_view key) {
  const auto& value = member(object, key);
  if (!value.is_number()) throw HelperError::invalidRequest;
  return value.get<double>();
}

}  // namespace

double roundHalfAwayFromZero(double value) {
  return std::trunc(value + std::copysign(0.49999999999999994, value));
}

std::string stringField(const nlohmann::json& object, std::string_view key) {
  const auto& value = member(object, key);
  if (!value.is_string()) throw HelperError::invalidRequest;
  return value.get<std::string>();
}

std::int64_t intField(const nlohmann::json& object, std::string_view key) {
  const double d = numberMember(object, key);
  if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0) throw HelperError::invalidRequest;
  if (roundHalfAwayFromZero(d) != d) throw HelperError::invalidRequest;
  return static_cast<std::int64_t>(d);
}

double doubleField(const nlohmann::json& object, std::string_view key) {
  const double d = numberMember(object, key);
  if (!std::isfinite(d)) throw HelperError::invalidRequest;
  return d;
}

bool boolField(const nlohmann::json& object, std::string_view key) {
  const auto& value = member(object, key);
  if (!value.is_boolean()) throw HelperError::invalidRequest;
  return value.get<bool>();
}

}  // namespace velmora
